#include "copy/PVSandboxTools.h"

#include "copy/PVLocalDiskPathEnumerator.h"
#include "engine/report/PVUsageTracing.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Localization.h"
#include "platform/files/Shove.h"
#include "platform/system/UserDirectories.h"
#include "utils/PVLogging.h"

#include <mutex>

namespace portavo {
namespace {

using files::Shove;

/// Without Shove::replaceFolderMetadata, or the sandbox's scaffolding would restamp "/" and
/// "/Users".
constexpr unsigned shoveOptions = 0x33;
constexpr unsigned sandboxMode = 0755;

Path sandboxBelow(const Path& root, const std::optional<Path>& sandBoxPath) {
    return root / (sandBoxPath ? sandBoxPath->clamped() : PVSandboxTools::sandboxPath());
}

Error shoveError(const std::string& summary) {
    return Error(PVSandboxToolsErrorDomain, PVSandboxToolsShoveFailedCode,
                 localized("FILES_MIGRATE_FAILED_VERY_GENERIC"))
        .with(PVUsageTracerErrorString, summary);
}

std::string describe(const std::vector<Error>& failures) {
    return fmt::format("{}", fmt::join(failures, ", "));
}

std::string detailsOf(const Error& failure) {
    const Dictionary& info = failure.userInfo();
    if (lookUp(info, Shove::sourcePathKey).isNone())
        return {};

    std::string details;
    const auto add = [&](std::string_view label, const Value& value, Value::Kind kind) {
        if (value.is(kind))
            details +=
                fmt::format(" {}: {} |", label, value.asString().value_or(value.description()));
    };
    using enum Value::Kind;
    add("SourceFileAttributes", lookUp(info, Shove::sourceAttributesKey), Dictionary);
    add("DestinationFileAttributes", lookUp(info, Shove::destinationAttributesKey), Dictionary);
    add("ShoveErrNo", failure.code(), Integer);
    add("ShoveFailedCall", lookUp(info, Shove::failedCallKey), String);
    add("ShoveFailedLineNo", lookUp(info, Shove::lineNumberKey), Integer);
    add("ShoveProjectVersion", lookUp(info, Shove::projectVersionKey), String);
    return details;
}

/// Two versions of a bundle must never be merged, so one of them goes before the shove.
void resolveBundleConflict(const Path& staged, const Path& destination, const Path& loggedAs) {
    if (const auto bundle = packages::Bundle::open(staged); bundle && bundle->isPlatformBinary()) {
        PVLogging::info("Detected Platform Binary in Sandbox (Old Network source?). Removing {}",
                        loggedAs);
        PVSandboxTools::clearExistingBundleOnTarget(staged);
    } else {
        PVSandboxTools::clearExistingBundleOnTarget(destination);
    }
}

void resolveBundleConflicts(const Path& source, const Path& destination) {
    // A staged link is moved as a link: what it leads to is not on its way anywhere.
    if (const auto status = files::status(source); !status || !status->isFolder())
        return;
    if (packages::pathIsBundle(source)) {
        resolveBundleConflict(source, destination, source);
        return;
    }

    const auto enumerator = PVLocalDiskPathEnumerator::create(source);
    while (const std::optional<Path> path = enumerator ? enumerator->nextObject() : std::nullopt) {
        if (enumerator->isPreorderDirectory() && enumerator->isCurrentPathABundle()) {
            enumerator->skipDescendants();
            resolveBundleConflict(source / *path, destination / *path, *path);
        }
    }
}

} // namespace

Path PVSandboxTools::dhsafeTemporaryDirectory() {
    const auto directories = UserDirectories::shared();
    if (const std::optional<Path> perUser = directories->perUserDirectory())
        return Path("/private/") / perUser->parent() / "Cleanup At Startup/";

    static std::once_flag logged;
    std::call_once(logged, [] {
        PVLogging::info(
            "Migration: Could not get TERVON_USER_DIR, falling back to KTTemporaryDirectory()");
    });
    return directories->temporaryDirectory();
}

Path PVSandboxTools::sandboxPath() {
    return sandboxPathWithName("PVSandboxTools-tmp");
}

Path PVSandboxTools::sandboxPathWithName(std::string_view name) {
    return (dhsafeTemporaryDirectory() / Path(name).clamped()).asFolder();
}

bool PVSandboxTools::prepareSandboxForSystem(const Path& root,
                                             const std::optional<Path>& sandBoxPath) {
    if (!files::exists(root)) {
        PVLogging::error("(SB) No system at path : {}", root);
        return false;
    }

    cleanupSandboxForSystem(root, sandBoxPath);
    const Path sandbox = sandboxBelow(root, sandBoxPath);
    if (const Result<void> created = files::createFolders(sandbox, sandboxMode); !created) {
        PVLogging::error("(SB) Couldn't create sandbox at path : {}, {}", sandbox,
                         created.error().message());
        return false;
    }

    const Path base = dhsafeTemporaryDirectory();
    const Result<files::Status> status = files::status(base);
    const bool isOpen = status && (status->mode & sandboxMode) == sandboxMode;
    if (!isOpen && !files::setMode(base, sandboxMode)) {
        PVLogging::error("(SB) Couldn't set correct attributes on \"Cleanup At Startup\". "
                         "Lumendex may not index during migration.");
    }
    return true;
}

void PVSandboxTools::cleanupSandboxForSystem(const Path& root,
                                             const std::optional<Path>& sandBoxPath) {
    const Path sandbox = sandboxBelow(root, sandBoxPath);
    if (sandbox.isSameAs(root))
        throw Exception("InternalInconsistencyException", "About to delete a system's /!");
    removeSandboxAtURL(sandbox);
}

void PVSandboxTools::removeSandboxAtURL(const Path& folder) {
    if (!files::isPresent(folder))
        return;
    const auto [bytes, count] = PVPathSizer().directorySizeAndCount(folder);
    PVLogging::error("(SB) Existing sandbox at path : {}, {:2.2f} MB", folder,
                     static_cast<float>(bytes) / 1024 / 1024);
    if (const Result<void> removed = files::remove(folder); !removed) {
        PVLogging::error("(SB) Couldn't remove exisiting sandbox at path : {}, {}", folder,
                         removed.error().message());
    }
}

Result<void> PVSandboxTools::shoveSandboxAtPath(const Path& root,
                                                const std::optional<Path>& sandBoxPath,
                                                const std::optional<Path>& destinationPath) {
    const Path source = sandboxBelow(root, sandBoxPath);
    const Path destination = destinationPath.value_or(root);
    if (!files::isPresent(source)) {
        const std::string reason = "Sandbox does not exist";
        PVLogging::error("{} ({} at {})", PVSandboxToolsGenericErrorDescription, reason, source);
        return fail(shoveError(reason));
    }
    resolveBundleConflicts(source, destination);

    PVLogging::info("Shoving Sandbox {} -> {}.", source, destination);
    std::vector<Error> failures;
    const int status = Shove::run({
        .source = source,
        .destination = destination,
        .options = shoveOptions,
        .onLog =
            [](Shove::Level level, const std::string& message) {
                const bool isProblem = level == Shove::Level::Problem;
                PVLogging::log(isProblem ? LogLevel::Warning : LogLevel::Information, "Shove: {}",
                               message);
            },
        .onFailure = [&](const Error& failure) { failures.push_back(failure); },
    });
    if (status != 0)
        return fail(retreiveErrorFromShoveFailures(failures, status));
    if (!failures.empty())
        PVLogging::warning("ERROR: Shove soft errors reported: Contents - [{}]",
                           describe(failures));
    return {};
}

void PVSandboxTools::clearExistingBundleOnTarget(const Path& bundle) {
    if (!files::isPresent(bundle))
        return;
    if (const Result<void> removed = files::remove(bundle)) {
        PVLogging::info("(SB) Deleted conflicting bundle prior to shove: {}", bundle);
    } else {
        PVLogging::info("(SB) Unable to delete conflicting bundle prior to shove: {} (Error: {})",
                        bundle, removed.error());
    }
}

Error PVSandboxTools::retreiveErrorFromShoveFailures(const std::vector<Error>& failures,
                                                     int status) {
    const std::string head = fmt::format("{} ({}).", PVSandboxToolsGenericErrorDescription, status);
    if (failures.empty())
        return shoveError(head + " Shove reported failure without details");

    PVLogging::warning("ERROR: {}\n{}", head, describe(failures));
    std::string fullDescription = "Error description:";
    for (int number = 0; const Error& failure : failures)
        fullDescription += fmt::format(" [{} - {}]", ++number, detailsOf(failure));

    const Dictionary& first = failures.front().userInfo();
    const auto line = lookUp(first, Shove::lineNumberKey).asInteger();
    const bool hasLine = line && first.contains(Shove::sourcePathKey);
    return shoveError(hasLine ? fmt::format("{} {}", head, *line) : head)
        .with("FullErrorKey", fullDescription);
}

} // namespace portavo
