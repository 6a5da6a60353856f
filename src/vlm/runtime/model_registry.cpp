/*
 * A map from model type to loader for the whole process, guarded by a mutex. The shared instance
 * is created once, filled with the built-in families. ScopedModelLoader swaps in a loader for its
 * own lifetime, then puts back whatever was there before.
 */
#include "vlm/runtime/model_registry.h"

namespace tavik::vlm {

ModelRegistry& ModelRegistry::shared()
{
    // The registry is allocated and never deleted, so it is still there while static objects are
    // being destroyed.
    static ModelRegistry* registry = [] {
        auto* r = new ModelRegistry;
        registerBuiltInFamilies(*r);
        return r;
    }();
    return *registry;
}

const QStringList& ModelRegistry::acceptedTypes()
{
    static const QStringList types{QStringLiteral("paligemma"), QStringLiteral("qwen2_vl"),
                                   QStringLiteral("qwen2_5_vl"), QStringLiteral("qwen3_vl"),
                                   QStringLiteral("idefics3"),   QStringLiteral("gemma3"),
                                   QStringLiteral("smolvlm"),    QStringLiteral("qwen3_5"),
                                   QStringLiteral("qwen3_5_moe")};
    return types;
}

ModelLoader ModelRegistry::add(const QString& type, ModelLoader loader)
{
    std::lock_guard lock(m_mutex);
    // value() gives an empty loader when the type was absent; that empty result is how the scoped
    // destructor knows to remove the type.
    ModelLoader previous = m_loaders.value(type);
    m_loaders.insert(type, std::move(loader));
    return previous;
}

void ModelRegistry::remove(const QString& type)
{
    std::lock_guard lock(m_mutex);
    m_loaders.remove(type);
}

ModelLoader ModelRegistry::find(const QString& type) const
{
    std::lock_guard lock(m_mutex);
    return m_loaders.value(type);
}

ScopedModelLoader::ScopedModelLoader(QString type, ModelLoader loader)
    : m_type(std::move(type))
    , m_previous(ModelRegistry::shared().add(m_type, std::move(loader)))
{
}

ScopedModelLoader::~ScopedModelLoader()
{
    // Puts back the loader it replaced, or removes the type if there was none. Nested scopes on
    // one type restore correctly only when they end in reverse order.
    if (m_previous)
        ModelRegistry::shared().add(m_type, std::move(m_previous));
    else
        ModelRegistry::shared().remove(m_type);
}

} // namespace tavik::vlm
