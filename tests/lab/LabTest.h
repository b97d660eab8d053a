// Ends a lab test with the plain reason when this machine cannot run it: a
// skip for a developer without root, a failure under CI.
#ifndef TESTS_LAB_LABTEST_H
#define TESTS_LAB_LABTEST_H

#include <gtest/gtest.h>

#include "Lab.h"
#include "TestSupport.h"

#define NX_REQUIRE_LAB()                                                                                               \
    do {                                                                                                               \
        std::string strWhyNot_ = nxlab::Lab::WhyUnavailable();                                                         \
        if (!strWhyNot_.empty())                                                                                       \
            NX_SKIP_OR_FAIL() << "no lab on this machine: " << strWhyNot_;                                             \
    } while (0)

#endif
