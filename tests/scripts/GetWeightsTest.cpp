/*
 * Runs the get-weights script as a child process and compares the models folder before and after.
 * The suite writes several folder trees once, and the script downloads from them through file
 * addresses, so no network is needed. Each test has its own models folder, may place a file in it,
 * calls getWeights with the name of a tree, and then checks the exit status, the output and the
 * bytes on disk. The build must define PRAVIK_CHECK_WEIGHTS and PRAVIK_SOURCE_DIR.
 */
#include "CheckpointGenerator.hpp"
#include "TestSupport.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>

using namespace tesmo;
namespace fs = std::filesystem;

namespace {

// Both names are used on both sides: in the served tree and as the folder under Models.
const char* const general = "NVIDIA-NemotronLabs-RE-USE";
const char* const laughter = "NVIDIA-NemotronLabs-RE-USE-laughter";

// Quoted, a path with spaces stays one word for the shell.
std::string shellQuoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Binary mode keeps the bytes exact. A file that can't be opened reads as empty.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every folder and file under a folder, with each file's bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Relative names as sorted keys make two snapshots comparable with ==, whatever order the
    // folder is walked in.
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        // Folders get an entry of their own, so even an empty one left behind shows up as a
        // difference.
        entries[name] = e.is_directory() ? "<folder>" : contents(e.path());
    }
    return entries;
}

// Where a base address keeps a repository's file.
fs::path served(const fs::path& base, const char* folder) {
    // The path below the base matches the one the script asks for, which lets a plain folder act
    // as the server.
    return base / "nvidia" / folder / "resolve/main/model.safetensors";
}

// The status is the exit code, or -1 if the script did not exit by itself. The output holds both
// of its streams.
struct ScriptRun {
    int status;
    std::string output;
};

// The variants that the download tests serve, made once: a file that plays
// the published one, its first half, one with a broken header, and a stand-in
// marked as generated.
class GetWeights : public testing::Test {
protected:
    // Runs once before the first test of the suite. The tests share these trees and must not
    // change them.
    static void SetUpTestSuite() {
        server_ = new test::TempDir;
        const fs::path good = *server_ / "good";
        for (const char* folder : {general, laughter}) {
            fs::create_directories(served(good, folder).parent_path());
            CheckpointGenerator::write(served(good, folder), {.unmarked = true});
        }
        const std::string bytes = contents(served(good, general));
        serve("truncated", general, bytes.substr(0, bytes.size() / 2));
        // Nothing is served for the general model here, so a run against this tree succeeds only
        // if that model isn't fetched.
        serve("laughter-only", laughter, bytes);
        fs::create_directories(served(*server_ / "broken", general).parent_path());
        CheckpointGenerator::write(served(*server_ / "broken", general), {.brokenHeader = true, .unmarked = true});
        fs::create_directories(served(*server_ / "stand-in", general).parent_path());
        // Default options leave the mark in, which is all that sets this file apart from the good
        // one.
        CheckpointGenerator::write(served(*server_ / "stand-in", general));
        // The folder exists but holds no files, so the download itself fails.
        fs::create_directories(*server_ / "empty");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static void serve(const char* base, const char* folder, const std::string& bytes) {
        const fs::path path = served(*server_ / base, folder);
        fs::create_directories(path.parent_path());
        // The stream is a temporary: it is closed at the end of the statement, and the file is
        // complete when serve returns.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static fs::path base(const char* name) { return *server_ / name; }

    void SetUp() override {
        fs::create_directories(models());
        // A file that is not the script's own must survive a run; it is part of every snapshot.
        std::ofstream(models() / "README.md") << "models\n";
    }
    fs::path models() const { return dir_ / "Models"; }
    fs::path installed(const char* folder) const { return models() / folder / "model.safetensors"; }

    // The assignments in front of the script's name set its environment for this one command.
    // Since popen reads standard output alone, 2>&1 adds the error messages to it.
    ScriptRun getWeights(const char* baseName, const std::string& arguments = "") const {
        const std::string command = "PRAVIK_WEIGHTS_BASE=" + shellQuoted("file://" + base(baseName).string()) +
                                    " PRAVIK_MODELS_DIR=" + shellQuoted(models()) +
                                    " PRAVIK_CHECK_WEIGHTS=" + shellQuoted(PRAVIK_CHECK_WEIGHTS) + " " +
                                    shellQuoted(fs::path(PRAVIK_SOURCE_DIR) / "scripts/get-weights") + " " + arguments +
                                    " 2>&1";
        // Should appending to the output throw, the deleter still closes the pipe.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::string output;
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
            output.append(buffer, n);
        // Everything has been read by now, so the script can't be stuck writing. Releasing the
        // pointer keeps the deleter from closing the pipe a second time, and pclose waits for the
        // script and returns its wait status.
        const int status = pclose(pipe.release());
        // A script ended by a signal has no exit code; -1 makes it count as failed.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

    void place(const char* folder, const CheckpointGenerator::Options& options) const {
        fs::create_directories(installed(folder).parent_path());
        CheckpointGenerator::write(installed(folder), options);
    }

    test::TempDir dir_;
    static inline test::TempDir* server_ = nullptr;
};

TEST_F(GetWeights, InstallsEachModelsCheckedFile) {
    const ScriptRun run = getWeights("good");
    ASSERT_EQ(run.status, 0) << run.output;
    // Together with README.md, the two folders and two files make the five entries counted below.
    for (const char* folder : {general, laughter})
        EXPECT_EQ(contents(installed(folder)), contents(served(base("good"), folder))) << folder;
    // Nothing but the two files and their folders is left behind.
    EXPECT_EQ(snapshot(models()).size(), 5u) << run.output;
    // A download kept in a private temporary file could end up readable by its owner alone; other
    // users must be able to read the model too.
    EXPECT_EQ(fs::status(installed(general)).permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST_F(GetWeights, RefusesABadDownloadAndLeavesTheModelsFolderAsItWas) {
    // A stand-in in the general folder must survive a failed replacement, and
    // the laughter folder must not appear.
    place(general, {.seed = 7});
    struct Case {
        const char* base;
        const char* reason;
    };
    // None of these trees serves the laughter model either, so a run has nothing it could rightly
    // install.
    for (const Case& c : {Case{"truncated", "the engine refuses the downloaded file"},
                          Case{"broken", "the engine refuses the downloaded file"},
                          Case{"stand-in", "a generated stand-in"},
                          Case{"empty", "the download failed"}}) {
        const auto before = snapshot(models());
        const ScriptRun run = getWeights(c.base);
        EXPECT_NE(run.status, 0) << c.base;
        EXPECT_EQ(snapshot(models()), before) << c.base;
        const std::string line = "get-weights: General Model not installed: ";
        const auto at = run.output.find(line);
        ASSERT_NE(at, std::string::npos) << c.base << "\n" << run.output;
        // Cuts the output down to the one line of the failure, so the reason and the advice must
        // both stand on it and can't be matched elsewhere.
        const std::string failure = run.output.substr(at, run.output.find('\n', at) - at);
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_NE(failure.find("To install it by hand, download " + std::string("file://") +
                               served(base(c.base), general).string() + " and save it as " +
                               installed(general).string()),
                  std::string::npos)
            << failure;
    }
}

TEST_F(GetWeights, LeavesAPublishedFileAloneUnlessForced) {
    // Nothing is served for the general model: fetching it would fail.
    place(general, {.seed = 7, .unmarked = true});
    // These bytes tell later whether the file was touched.
    const std::string mine = contents(installed(general));
    const ScriptRun run = getWeights("laughter-only");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(contents(installed(general)), mine);
    EXPECT_TRUE(fs::exists(installed(laughter)));

    // The same folder is used again: now both models are in place, and --force must fetch them
    // anew.
    const ScriptRun forced = getWeights("good", "--force");
    EXPECT_EQ(forced.status, 0) << forced.output;
    EXPECT_EQ(contents(installed(general)), contents(served(base("good"), general)));
}

TEST_F(GetWeights, ReplacesAGeneratedStandIn) {
    // Default options write a marked file, which the script replaces without being forced.
    place(general, {});
    const ScriptRun run = getWeights("good");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(contents(installed(general)), contents(served(base("good"), general)));
}

} // namespace
