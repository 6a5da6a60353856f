#pragma once

// The classifier's fixed prompt (version "v5-exemplars") and the folder-hint sentence.

#include <QString>

#include <optional>

namespace tavik::vlm {

class ClassifierPrompt {
public:
    static inline const QString version = QStringLiteral("v5-exemplars");
    // The longest answer the classifier lets the model generate, in tokens.
    static constexpr int maxAnswerTokens = 512;
    static QString prompt();
    // The prompt, plus the hint sentence when the hint is there and not empty.
    static QString requestText(const std::optional<QString>& folderHint);
};

} // namespace tavik::vlm
