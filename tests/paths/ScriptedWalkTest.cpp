#include "copy/PVPathEnumerationProtocol.h"
#include "paths/PVPathsUserHomeScanner.h"
#include "paths/PatherFixture.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"

#include <future>

namespace portavo::test {
namespace {

/// Gives entries spelled "/file", ">/entered" and "</left", calling `beforeEntry` for each.
class ScriptedEnumerator : public PVPathEnumerationProtocol {
public:
    using Hook = std::function<void(const std::string& entry)>;

    ScriptedEnumerator(std::vector<std::string> entries, Hook beforeEntry, bool isFast)
        : m_entries(entries.begin(), entries.end()),
          m_beforeEntry(std::move(beforeEntry)),
          m_isFast(isFast) {}

    std::optional<Path> nextObject() override {
        m_current = m_entries.front();
        m_entries.pop_front();
        m_beforeEntry(m_current);
        return m_current.substr(m_current.find('/'));
    }
    bool hasNext() const override { return !m_entries.empty(); }
    bool supportsFastEnumeration() const override { return m_isFast; }
    bool isCurrentPathADirectory() const override { return !m_current.starts_with('/'); }
    bool isCurrentPathARegularDirectory() const override { return true; }
    bool isCurrentPathARegularFile() const override { return !isCurrentPathADirectory(); }
    bool isPreorderDirectory() const override { return m_current.starts_with('>'); }
    bool isPostorderDirectory() const override { return m_current.starts_with('<'); }
    std::uint64_t filesystemSizeOfCurrentPath() override { return 10; }
    bool isCurrentPathABundle() override { return false; }
    bool isCurrentPathAPlatformBinary() override { return false; }
    std::optional<packages::BundleInfo> bundleInfoAtCurrentPath() override { return {}; }
    void skipDescendants() override { skipDescendantsReturningSizeAndCount(); }
    PVSizeAndCount skipDescendantsReturningSizeAndCount() override {
        while (m_entries.front() != "<" + m_current.substr(1))
            m_entries.pop_front();
        return {1000, 7};
    }

private:
    std::deque<std::string> m_entries;
    std::string m_current;
    Hook m_beforeEntry;
    bool m_isFast;
};

/// The old computer, but walked by a script, as a source across a network may be.
class ScriptedSystem : public PVSystem_Daemon {
public:
    using Script = std::optional<std::vector<std::string>>;

    static std::shared_ptr<ScriptedSystem> create(Script script) {
        auto system = std::make_shared<ScriptedSystem>();
        system->initWithPath(SampleComputers::oldRoot());
        system->m_script = std::move(script);
        return system;
    }

    std::unique_ptr<PVPathEnumerationProtocol>
    filesystemEnumeratorAtRelativePath(const Path&, const std::vector<Path>&, bool) override {
        return m_script ? std::make_unique<ScriptedEnumerator>(*m_script, beforeEntry, isFast)
                        : nullptr;
    }

    ScriptedEnumerator::Hook beforeEntry = [](const std::string&) {};
    bool isFast = true;

private:
    Script m_script;
};

class ScriptedWalk : public PatherFixture {
protected:
    void script(ScriptedSystem::Script entries) {
        computers.oldSystem();
        source = ScriptedSystem::create(std::move(entries));
        pather = PVPaths::create(source, nullptr, PVRequestType::Traditional);
        pather->setAvoidUsingSystemScanner(true);
    }

    /// What a caller that waits for a grouping's size is told.
    Result<PVSizeAndCount> awaitSize() {
        const auto answer = std::make_shared<std::promise<Result<PVSizeAndCount>>>();
        PVPathGroups::sizeOfGrouping(
            PVPathGrouping::OtherFiles, *pather,
            [answer](PVSizeAndCount amount) { answer->set_value(amount); },
            [answer](const Error& error) { answer->set_value(fail(error)); });
        return answer->get_future().get();
    }

    void expectNoClassification(PVPathsError code) {
        EXPECT_EQ(awaitSize().error(), pathsError(code));
        // Asking again must not end in an empty classification either.
        EXPECT_EQ(pather->ensureFilesystemIsClassified().error(), pathsError(code));
        EXPECT_FALSE(PVPathGroups::copiersForGrouping(PVPathGrouping::OtherFiles, *pather));
        EXPECT_FALSE(pather->isFilesystemClassified());
        EXPECT_TRUE(pather->patherIsStale());
    }

    std::shared_ptr<ScriptedSystem> source;
    std::shared_ptr<PVPaths> pather;
};

TEST_F(ScriptedWalk, OnlyASourceWithoutEntriesIsEmpty) {
    script(std::vector<std::string>());
    EXPECT_EQ(must(awaitSize()), PVSizeAndCount());

    script(std::nullopt);
    expectNoClassification(PVPathsError::SourceUnavailable);
    script({{">/a", "/a/file"}});
    expectNoClassification(PVPathsError::WalkFailed);
    script({{">/a", "</b"}});
    expectNoClassification(PVPathsError::WalkFailed);
}

TEST_F(ScriptedWalk, ACancelledWalkLeavesNoClassification) {
    for (const std::string moment : {"/first", "/a/file"}) {
        script({{"/first", ">/a", "/a/file", "</a"}});
        source->beforeEntry = [&](const std::string& entry) {
            if (entry == moment)
                pather->cancelClassification();
        };
        expectNoClassification(PVPathsError::Canceled);
    }
}

TEST_F(ScriptedWalk, ASourceThatGoesMeanwhileDoesNotPassForASmallOne) {
    script({{"/first"}});
    source->beforeEntry = [&](const std::string&) { computers.unplugOld(); };
    expectNoClassification(PVPathsError::SourceUnavailable);
}

TEST_F(ScriptedWalk, AnExceptionReachesOnlyACallerThatWaits) {
    script({{"/first"}});
    source->beforeEntry = [](const std::string&) { throw std::runtime_error("misuse"); };
    EXPECT_THROW((void)pather->ensureFilesystemIsClassified(), std::runtime_error);
    EXPECT_FALSE(awaitSize());
}

TEST_F(ScriptedWalk, ASlowSourceIsSizedByFolderButNeverAroundWhatIsSkipped) {
    script({{">/Projects", "/Projects/file", "</Projects", ">/private", ">/private/var",
             ">/private/var/folders", "</private/var/folders", "</private/var", "</private"}});
    source->isFast = false;
    EXPECT_EQ(must(awaitSize()), (PVSizeAndCount{1000, 7}));
    EXPECT_EQ(pather->coalescedUserPathsIn(PVPathCategory::Slash), PathSet{"/Projects/"});
}

TEST_F(ScriptedWalk, ListenersHearTheirGroupingWhileTheWalkRuns) {
    struct Listener : PVPathsPreliminaryPathGroupSizeCallback {
        void preliminarySizeForPathGroup(std::uint64_t size, std::uint64_t,
                                         PVPathGrouping grouping) override {
            sizes.with([&](auto& heard) { heard[grouping] = size; });
        }
        Guarded<std::map<PVPathGrouping, std::uint64_t>> sizes;
    };
    const std::map<PVPathGrouping, std::uint64_t> expected{{PVPathGrouping::All, 30},
                                                           {PVPathGrouping::OtherFiles, 10}};
    const auto listener = std::make_shared<Listener>();

    script({{"/mine", "/etc", ">/Library", "/Library/file", "</Library", "/last"}});
    pather->addPreliminarySizeDelegate(listener, PVPathGrouping::All);
    pather->addPreliminarySizeDelegate(listener, PVPathGrouping::OtherFiles);
    source->beforeEntry = [&](const std::string& entry) {
        if (entry != "/last")
            return;
        Clock::advance(1s);
        EXPECT_TRUE(eventually([&] { return listener->sizes.get() == expected; }));
    };
    EXPECT_OK(pather->ensureFilesystemIsClassified());
}

TEST_F(ScriptedWalk, AHomeIsSizedByTopLevelFolderAndHeardEverySixSeconds) {
    struct Listener : PVPathsPreliminaryUserSizeCallback {
        void preliminarySizeForUserHome(std::uint64_t size, const Path&) override {
            heard.push_back(size);
        }
        std::vector<std::uint64_t> heard;
    };
    struct Case {
        bool isFast;
        std::map<std::optional<std::string>, PVSizeAndCount> amounts;
        std::vector<std::uint64_t> heard;
    };
    // A fast walk meets one entry a second here; a slow one sizes each top-level folder at once.
    const Case cases[] = {
        {true,
         {{std::nullopt, {20, 2}},
          {"Documents/", {20, 2}},
          {".Trash/", {10, 1}},
          {"Library/", {10, 1}}},
         {30, 50, 60}},
        {false,
         {{std::nullopt, {1010, 8}}, {"Documents/", {1000, 7}}, {"Library/", {1000, 7}}},
         {3010}},
    };
    for (const Case& each : cases) {
        script(
            {{"/loose", ">/Documents", ">/Documents/deep", "/Documents/deep/a", "</Documents/deep",
              "/Documents/b", "</Documents", ">/.Trash", "/.Trash/x", "</.Trash", ">/.config",
              "/.config/y", "</.config", ">/Library", ">/Library/Caches", "/Library/Caches/big",
              "</Library/Caches", "/Library/c", "</Library"}});
        source->isFast = each.isFast;
        source->beforeEntry = [](const std::string&) { Clock::advance(1s); };
        PVSystemScanner::sharedScanner().addNewSystem(source);

        const auto listener = std::make_shared<Listener>();
        const auto clients = std::make_shared<PVPathsUserHomeScanner::Clients>(
            std::vector<std::shared_ptr<PVPathsPreliminaryUserSizeCallback>>{listener});
        PVPathsUserHomeScanner home("/Users/anna/", *source);
        home.setUpdateClients(clients);
        home.processUserHome();

        for (const auto& [name, amount] : each.amounts)
            EXPECT_EQ(home.sizeAndCountOfDirectory(name), amount)
                << name.value_or("loose") << ", fast " << each.isFast;
        EXPECT_EQ(listener->heard, each.heard) << "fast " << each.isFast;
    }
}

} // namespace
} // namespace portavo::test
