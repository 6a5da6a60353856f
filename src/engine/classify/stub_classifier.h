#pragma once

// The placeholder classifier used until a model loads: a plausible random answer at once,
// so every step can be exercised without a model. Never reads the file.

#include "model/classifier.h"

#include <QStringList>

namespace tavik {

class StubClassifier final : public Classifier {
public:
    static const QStringList& categories();
    static const QStringList& captions();

    QString classify(const QString& imagePath, const std::optional<QString>& folderHint, std::stop_token stop) override;
    QString modelID() const override { return QStringLiteral("stub"); }
    QString promptVersion() const override { return QStringLiteral("v1"); }
    bool isStub() const override { return true; }
};

} // namespace tavik
