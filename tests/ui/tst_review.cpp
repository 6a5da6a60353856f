// The focus reviewer and the apply preview in the real root view (qml/review/tst_*.qml).
#include "quick_test_helpers.h"
#include "review_quick_support.h"

int main(int argc, char** argv)
{
    tavik::test::registerReviewTestHelper();
    return tavik::test::runQuickTests(argc, argv, "review", TAVIK_SOURCE_DIR "/tests/ui/qml/review");
}
