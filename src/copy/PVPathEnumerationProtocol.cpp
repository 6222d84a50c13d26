#include "copy/PVPathEnumerationProtocol.h"

#include "platform/base/Exception.h"

namespace portavo {

void PVPathEnumerationProtocol::raise(Misuse misuse) {
    const auto reason = [misuse] {
        switch (misuse) {
        case Misuse::SkipOfNonPreorder:
            return "Skip descendants called on a non-pre-order directory/file";
        case Misuse::SkipOfPostorder:
            return "Skip descendants called on a post-order directory/file";
        case Misuse::BundleTestOfPostorder:
            return "Unable to determine path is a bundle for post-order directories";
        case Misuse::BundleInfoOfPostorder:
            return "Bundle info is not available for post-order directories";
        }
        std::unreachable();
    };
    throw Exception("FileSystemEnumerationFailure", reason());
}

} // namespace portavo
