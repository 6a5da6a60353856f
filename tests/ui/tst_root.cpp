// The root view, the menus and the sheets, in Qt Quick Test (qml/root/tst_*.qml).
#include "quick_test_helpers.h"

TAVIK_QUICK_TEST_MAIN(root, "qml/root")
