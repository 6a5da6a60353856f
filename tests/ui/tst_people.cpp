// The people sheet and its views, in Qt Quick Test (qml/people/tst_*.qml).
#include "quick_test_helpers.h"

TAVIK_QUICK_TEST_MAIN(people, "qml/people")
