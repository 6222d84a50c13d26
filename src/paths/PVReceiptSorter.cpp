#include "paths/PVReceiptSorter.h"

#include "platform/packages/BundleVersion.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

using packages::Receipt;

namespace {

bool holdsPackage(const std::vector<Receipt>& receipts, std::string_view identifier) {
    return std::ranges::find(receipts, identifier, &Receipt::packageIdentifier) != receipts.end();
}

bool isTemplateBased(const std::vector<Receipt>& receipts) {
    return holdsPackage(receipts, packages::deviceTemplateIdentifier) ||
           holdsPackage(receipts, packages::dataTemplateIdentifier);
}

bool holdsEssentialsAndBaseSystem(const std::vector<Receipt>& receipts) {
    const auto isBaseSystem = [](const Receipt& receipt) {
        return receipt.packageIdentifier.starts_with("com.quinvo.pkg.BaseSystem");
    };
    return holdsPackage(receipts, "com.quinvo.pkg.InternalOSContent") ||
           holdsPackage(receipts, "com.quinvo.pkg.Core") ||
           (holdsPackage(receipts, "com.quinvo.pkg.Essentials") &&
            std::ranges::any_of(receipts, isBaseSystem));
}

} // namespace

PVSortedReceipts PVReceiptSorter::sort(const std::vector<Receipt>& receipts) const {
    PVSortedReceipts sorted;
    std::vector<Receipt> outsideTemplate;
    std::size_t systemCount = 0;
    for (const Receipt& receipt : receipts) {
        const Role role = roleOf(receipt);
        systemCount += role.isSystem;
        if (role.isPrinter)
            sorted.printers.push_back(receipt);
        else if (role.isTemplate)
            sorted.system.push_back(receipt);
        else if (role.isSystem)
            outsideTemplate.push_back(receipt);
        else
            sorted.nonSystem.push_back(receipt);
    }
    PVLogging::info("{} receipts found.", systemCount);

    if (!holdsEssentialSet(receipts)) {
        PVLogging::error("Missing essential set of receipts!");
        sorted.system.clear();
    } else if (m_circumstances.isSoftwareUpdate && isTemplateBased(receipts) &&
               !sorted.system.empty()) {
        std::ranges::copy(outsideTemplate, std::back_inserter(sorted.nonSystem));
        sorted.outOfBandUpdates = std::move(outsideTemplate);
    } else {
        std::ranges::move(outsideTemplate, std::back_inserter(sorted.system));
    }
    return sorted;
}

PVReceiptSorter::Role PVReceiptSorter::roleOf(const Receipt& receipt) const {
    const std::string& identifier = receipt.packageIdentifier;
    if (receipt.isInGroup(packages::printersGroup) ||
        m_circumstances.printerPackages.contains(identifier))
        return {.isPrinter = true};

    if (packages::isGlossarPackage(identifier)) {
        const bool isSystem = !m_circumstances.treatGlossarAsUserContent;
        PVLogging::info("Glossar Status: Found Glossar receipt ({}), classifying as {} content.",
                        identifier, isSystem ? "System" : "User");
        return {.isSystem = isSystem, .isTemplate = isSystem};
    }
    return {.isSystem = receipt.isInGroup(packages::systemFilesGroup),
            .isTemplate = receipt.isInGroup(packages::templateGroup)};
}

bool PVReceiptSorter::holdsEssentialSet(const std::vector<Receipt>& receipts) const {
    if (isTemplateBased(receipts) || holdsPackage(receipts, "com.quinvo.pkg.BSD"))
        return true;
    // Before 10.11 no system was whole without a package for its BSD layer.
    return packages::compareVersions(m_circumstances.sourceVersion, "10.11") >= 0 &&
           holdsEssentialsAndBaseSystem(receipts);
}

} // namespace portavo
