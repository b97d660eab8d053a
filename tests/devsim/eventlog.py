"""The simulator's record of what it received and did: one JSON object a line.

Every line has "ev" (the event name) and "t" (seconds since start, monotonic);
each line is flushed at once so a test can read the file while we run.
"""

import json
import sys
import time


class EventLog:
    def __init__(self, path=None):
        self._t0 = time.monotonic()
        self._file = open(path, "a", encoding="utf-8") if path else sys.stdout

    def write(self, ev, **fields):
        rec = {"ev": ev, "t": round(time.monotonic() - self._t0, 4)}
        rec.update(fields)
        self._file.write(json.dumps(rec, sort_keys=True) + "\n")
        self._file.flush()

    def close(self):
        if self._file is not sys.stdout:
            self._file.close()
