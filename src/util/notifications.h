#pragma once

// The desktop notification posted after a real apply, through a replaceable sink so
// tests and headless runs can watch what would be shown.

#include "model/records.h"

#include <QString>
#include <memory>

namespace tavik {

class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual void requestAuthorization() = 0;
    virtual void post(const QString& title, const QString& subtitle, const QString& body) = 0;
};

namespace Notifications {

void requestAuthorization();
void postApplyDone(const ApplyReport& report);
// For a run stopped before its end: subtitle "Apply stopped", the body saying how far it got
// ("stopped after 3 of 40 files  copied: 3  skipped: 0  rotated: 0  errors: 0").
void postApplyStopped(const ApplyReport& report, qint64 planned);

// "copied: 12  skipped: 3  rotated: 1  errors: 0"
QString applyDoneBody(const ApplyReport& report);

// The sink in use; the default talks to org.freedesktop.Notifications over D-Bus.
void setSink(std::shared_ptr<NotificationSink> sink);
std::shared_ptr<NotificationSink> sink();

} // namespace Notifications
} // namespace tavik
