"""A single-threaded event loop that every simulated side plugs into.

A side registers its sockets with a read handler and may schedule calls; the
loop runs until stopped. One thread keeps the sides free of locking.
"""

import heapq
import itertools
import selectors
import time


class Loop:
    def __init__(self):
        self._sel = selectors.DefaultSelector()
        self._timers = []
        self._seq = itertools.count()
        self._running = True

    def add_reader(self, sock, handler):
        self._sel.register(sock, selectors.EVENT_READ, handler)

    def remove_reader(self, sock):
        self._sel.unregister(sock)

    def call_later(self, delay_s, func, *args):
        heapq.heappush(self._timers, (time.monotonic() + delay_s, next(self._seq), func, args))

    def stop(self):
        self._running = False

    def run(self):
        while self._running:
            timeout = None
            if self._timers:
                timeout = max(0.0, self._timers[0][0] - time.monotonic())
            for key, _ in self._sel.select(timeout if timeout is not None else 0.5):
                key.data(key.fileobj)
            now = time.monotonic()
            while self._timers and self._timers[0][0] <= now:
                _, _, func, args = heapq.heappop(self._timers)
                func(*args)
