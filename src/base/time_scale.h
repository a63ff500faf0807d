// The relay's long pauses (minutes) made short for tests. Only the tests set
// the environment variable TANDREL_TEST_TIME_SCALE; it is read once, at the
// first pause, and multiplies every long pause (0.01 turns two minutes into
// 1.2 seconds). The relay the package ships never reads it. Unset, or anything but a number above 0
// and at most 1: the pauses stand as they are. The send worker's waits between attempts scale too,
// so that an outage longer than all its attempts takes seconds in a test;
// short, exact waits (debounce, the intake's retries) never scale.
#pragma once

#include <chrono>

namespace tandrel {

std::chrono::nanoseconds scaledPause(std::chrono::nanoseconds pause);

// The factor a value of TANDREL_TEST_TIME_SCALE stands for (1 when unusable).
double parseTimeScale(const char* text);

// The factor of this process: the variable's in a test build, always 1 in
// the shipped relay (test_time_scale.cpp).
double testTimeScale();

// The pause after the `failures`-th failure in a row (counted from 1):
// `first`, doubled with each further failure, at most `longest`. Not scaled.
std::chrono::nanoseconds growingPause(int failures, std::chrono::nanoseconds first,
                                      std::chrono::nanoseconds longest);

}  // namespace tandrel
