#include "platform/system/SearchIndex.h"

namespace portavo {
namespace {

class NoSearchIndex final : public SearchIndex {
public:
    bool isAvailable() const override { return false; }
    std::shared_ptr<CopySession> createCopySession(const std::optional<Path>&,
                                                   const Path&) override {
        return nullptr;
    }
    std::uint64_t migrationFilesInFlight(const Path&) const override { return 0; }
};

} // namespace

std::shared_ptr<SearchIndex> SearchIndex::createDefault() {
    return std::make_shared<NoSearchIndex>();
}

} // namespace portavo
