#include "engine/PVValueTransformer.h"

#include "engine/PVEnumNameTransformers.h"
#include "platform/base/Guarded.h"
#include "sources/PVConnectionFamilyTransformers.h"
#include "sources/PVSystemTransformers.h"

namespace portavo {
namespace {

using Registry = std::map<std::string, std::shared_ptr<const PVValueTransformer>, std::less<>>;

template <typename... Transformer>
Registry instancesOf() {
    return {{Transformer::className, std::make_shared<Transformer>()}...};
}

Guarded<Registry>& registry() {
    static auto& shared = *new Guarded(
        instancesOf<PVRequestTypeTransformer, PVRequestStateTransformer, PVEngineStateTransformer,
                    PVRequestOriginatingApplicationTransformer, PVClientErrorTransformer,
                    PVSystemTypeTransformer, PVSystemTypeConstantsTransformer,
                    PVSystemStateTransformer, PVRemoteSystemStateTransformer,
                    PVBackloreDateTransformer, PVConnectionFamilyNameTransformer>());
    return shared;
}

} // namespace

std::shared_ptr<const PVValueTransformer>
PVValueTransformer::valueTransformerForName(std::string_view name) {
    return registry().with([&](const Registry& transformers) {
        auto found = transformers.find(name);
        return found == transformers.end() ? nullptr : found->second;
    });
}

void PVValueTransformer::setValueTransformer(std::shared_ptr<const PVValueTransformer> transformer,
                                             std::string name) {
    registry().with([&](Registry& transformers) {
        transformers.insert_or_assign(std::move(name), std::move(transformer));
    });
}

} // namespace portavo
