// The pipeline view and its step screens, in Qt Quick Test (qml/pipeline/tst_*.qml).
#include "quick_test_helpers.h"

TAVIK_QUICK_TEST_MAIN(pipeline, "qml/pipeline")
