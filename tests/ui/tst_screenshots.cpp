// The screenshot run: every screen and sheet at 1100 x 700 into <build>/screenshots.
#include "quick_test_helpers.h"

TAVIK_QUICK_TEST_MAIN(screenshots, "qml/screenshots")
