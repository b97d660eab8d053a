// Skips a lab test with the plain reason when this machine cannot run it.
#ifndef TESTS_LAB_LABTEST_H
#define TESTS_LAB_LABTEST_H

#include <gtest/gtest.h>

#include "Lab.h"

#define NX_REQUIRE_LAB()                                          \
    do {                                                          \
        std::string strWhyNot_ = nxlab::Lab::WhyUnavailable();    \
        if (!strWhyNot_.empty())                                  \
            GTEST_SKIP() << "lab test skipped: " << strWhyNot_;   \
    } while (0)

#endif
