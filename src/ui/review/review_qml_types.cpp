/*
 * Makes both review presenters creatable from QML as Tavik.Core 1.0 types.
 */
#include "ui/review/review_qml_types.h"

#include "ui/review/apply_preview_presenter.h"
#include "ui/review/focus_review_presenter.h"

#include <QtQml>

namespace tavik {

void registerReviewQmlTypes()
{
    qmlRegisterType<FocusReviewPresenter>("Tavik.Core", 1, 0, "FocusReviewPresenter");
    qmlRegisterType<ApplyPreviewPresenter>("Tavik.Core", 1, 0, "ApplyPreviewPresenter");
}

} // namespace tavik
