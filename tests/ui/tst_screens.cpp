// The hub, its job cards, the command palette, onboarding and the settings view, in Qt
// Quick Test (qml/screens/tst_*.qml).
#include "quick_test_helpers.h"

TAVIK_QUICK_TEST_MAIN(screens, "qml/screens")
