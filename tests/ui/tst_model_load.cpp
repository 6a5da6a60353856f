// A model that finishes loading under each screen and sheet, in Qt Quick Test
// (qml/model_load/tst_*.qml). A process of its own: the model it loads stays loaded.
#include "quick_test_helpers.h"

TAVIK_QUICK_TEST_MAIN(model_load, "qml/model_load")
