#pragma once

// A loaded model with its processor and tokenizer. Bodies run one at a time, each with the
// context to itself; callers on other threads wait their turn.

#include "vlm/runtime/model.h"

#include <memory>
#include <mutex>
#include <utility>

namespace tavik::vlm {

class ModelContainer {
public:
    explicit ModelContainer(std::unique_ptr<ModelContext> context)
        : m_context(std::move(context))
    {
    }

    // Runs body(ModelContext&) on the calling thread once no other body runs, and returns
    // what it returns (exceptions pass through).
    template <class Body>
    auto perform(Body&& body) -> decltype(body(std::declval<ModelContext&>()))
    {
        std::lock_guard lock(m_mutex);
        return std::forward<Body>(body)(*m_context);
    }

    const ModelConfiguration& configuration() const { return m_context->configuration; }
    QString modelType() const { return m_context->config.modelType(); }

private:
    std::mutex m_mutex;
    std::unique_ptr<ModelContext> m_context;
};

} // namespace tavik::vlm
