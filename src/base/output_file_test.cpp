// Output files: a regular file (new or existing) is written as a new file that takes the name
// once its last byte is written, and keeps the earlier file when a write fails; the standard
// streams, devices, FIFOs (with a reader or without) and folders are refused with the
// reason, without blocking and without touching the file; a symbolic link is judged by the
// file it leads to, or refused where links are, and so is a file with another name (a hard
// link); the output buffer writes every byte and keeps the first failed write's error.

#include "base/output_file.h"

#include "base/file_size_limit_test_util.h"
#include "base/planted_links_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace output_file_test {

/** A fresh folder, removed at the end. */
struct Folder
{
    Folder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "veltra_output_XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr)
            path = name;
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

std::string text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** Writes the text into an opened output file and closes it: the close's error, or 0. */
int writeAndClose(base::OpenedOutput opened, const std::string& content)
{
    base::OutputFileBuffer buffer(std::move(opened));
    std::ostream(&buffer) << content;
    return buffer.close();
}

/** The names in the folder (a temporary left beside a name would show here). */
std::set<std::string> names(const Folder& folder)
{
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path))
        found.insert(entry.path().filename().string());
    return found;
}

// A regular file, new or existing, gets its new text once the output is closed; until then the
// name holds what it held (nothing, or the earlier text), and nothing is left beside it.
TEST(OutputFile, RegularFilesAreReplacedOnceWritten)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        const std::string name = folder.file(existing ? "old.log" : "new.log");
        if (existing)
            std::ofstream(name) << "earlier text";
        base::OpenedOutput out = base::openOutputFile(name);
        ASSERT_GE(out.fd, 0);
        EXPECT_EQ(out.refusal, nullptr);
        EXPECT_EQ(::write(out.fd, "01", 2), 2);
        EXPECT_EQ(std::filesystem::exists(name), existing);
        if (existing) {
            EXPECT_EQ(text(name), "earlier text");
        }
        EXPECT_EQ(base::commitOutputFile(out), 0);
        EXPECT_EQ(out.fd, -1);
        EXPECT_EQ(text(name), "01");
    }
    EXPECT_EQ(names(folder), (std::set<std::string>{"new.log", "old.log"}));
    // A name in a missing folder: the open's error, no refusal.
    const base::OpenedOutput missing = base::openOutputFile(folder.file("no/such.log"));
    EXPECT_EQ(missing.fd, -1);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(missing.refusal, nullptr);
}

TEST(OutputFile, SpecialFilesAreRefusedWithoutBlocking)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string lonely = folder.file("lonely");
    ASSERT_EQ(::mkfifo(lonely.c_str(), 0600), 0);
    const std::string heard = folder.file("heard");
    ASSERT_EQ(::mkfifo(heard.c_str(), 0600), 0);
    const int reader = ::open(heard.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string link = folder.file("link");
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    const struct
    {
        std::string name;
        const char* why;
    } cases[] = {
        {"/dev/stdout", base::STANDARD_STREAM},
        {"/proc/self/fd/2", base::STANDARD_STREAM},
        {"/dev/stdin", base::STANDARD_STREAM},
        {"/dev/zero", base::NOT_REGULAR_FILE},
        {"/dev/full", base::NOT_REGULAR_FILE},
        {lonely, base::NOT_REGULAR_FILE},  // no reader: a plain open would wait for one
        {heard, base::NOT_REGULAR_FILE},
        {link, base::NOT_REGULAR_FILE},
        {folder.path, base::NOT_REGULAR_FILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const base::OpenedOutput out = base::openOutputFile(c.name);
        EXPECT_EQ(out.fd, -1);
        EXPECT_EQ(out.error, 0);
        ASSERT_NE(out.refusal, nullptr);
        EXPECT_STREQ(out.refusal, c.why);
    }
    char buffer[8];
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
    ::close(reader);
}

// A standard stream that is a regular file (the input or the error redirected into one) is
// refused, and is not emptied on the way. The error was only ever tried where it is the same
// pipe as the output, which the check of the output alone also refused.
TEST(OutputFile, AStandardStreamThatIsARegularFileIsRefusedAndKept)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    for (const int stream : {0, 2}) {
        SCOPED_TRACE(stream);
        const std::string name = folder.file("stream" + std::to_string(stream) + ".txt");
        std::ofstream(name) << "the protocol";
        const int saved = ::dup(stream);
        ASSERT_GE(saved, 0);
        const int file = ::open(name.c_str(), stream == 0 ? O_RDONLY : (O_WRONLY | O_APPEND));
        ASSERT_GE(file, 0);
        ASSERT_EQ(::dup2(file, stream), stream);
        ::close(file);
        const base::OpenedOutput out = base::openOutputFile(name);
        ::dup2(saved, stream);
        ::close(saved);
        EXPECT_EQ(out.fd, -1);
        EXPECT_STREQ(out.refusal, base::STANDARD_STREAM);
        EXPECT_EQ(text(name), "the protocol");
    }
}

// Under Links::refused a symbolic link is refused whatever it leads to (a regular file, a
// missing one, a stream), and the file it leads to is not touched; a plain file is opened.
TEST(OutputFile, LinksAreRefusedWhereTheyMustNotBeFollowed)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string target = folder.file("target.txt");
    std::ofstream(target) << "kept";
    const struct
    {
        const char* name;
        std::string leadsTo;
    } cases[] = {
        {"to-file", target},
        {"to-missing", folder.file("missing")},
        {"to-stdout", "/proc/self/fd/1"},
        {"to-null", "/dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = folder.file(c.name);
        ASSERT_EQ(::symlink(c.leadsTo.c_str(), link.c_str()), 0);
        const base::OpenedOutput out = base::openOutputFile(link, base::Links::refused);
        EXPECT_EQ(out.fd, -1);
        EXPECT_EQ(out.error, 0);
        EXPECT_STREQ(out.refusal, base::SYMBOLIC_LINK);
    }
    EXPECT_EQ(text(target), "kept");
    EXPECT_FALSE(std::filesystem::exists(folder.file("missing")));
    // Followed by default: the link's file gets the text, and the link stays a link.
    base::OpenedOutput followed = base::openOutputFile(folder.file("to-file"));
    ASSERT_GE(followed.fd, 0);
    EXPECT_EQ(writeAndClose(std::move(followed), "through the link"), 0);
    EXPECT_EQ(text(target), "through the link");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("to-file")));
    // A link to a missing file makes that file.
    EXPECT_EQ(writeAndClose(base::openOutputFile(folder.file("to-missing")), "made"), 0);
    EXPECT_EQ(text(folder.file("missing")), "made");
    base::OpenedOutput plain = base::openOutputFile(folder.file("plain.log"), base::Links::refused);
    ASSERT_GE(plain.fd, 0);
    base::discardOutputFile(plain);
    EXPECT_FALSE(std::filesystem::exists(folder.file("plain.log")));
}

// Under Links::replaced a name is judged by the file a link there leads to, and the new file
// takes the name itself: the link goes, the file it led to keeps its text. A link to a file a
// plain write may not change is refused (writeRefused, the errno of that write) and kept; a
// link to a folder is refused as the folder is. finishOutputFile syncs, closes and commits.
TEST(OutputFile, ReplacedNamesAreJudgedThroughTheirLinks)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string target = folder.file("target.txt");
    std::ofstream(target) << "kept";
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string link = folder.file("to-file");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    base::OpenedOutput out = base::openOutputFile(link, base::Links::replaced);
    ASSERT_GE(out.fd, 0);
    EXPECT_EQ(out.target, link);
    EXPECT_EQ(::write(out.fd, "saved", 5), 5);
    EXPECT_TRUE(std::filesystem::is_symlink(link));  // nothing changes before the finish
    EXPECT_EQ(base::finishOutputFile(out), 0);
    EXPECT_EQ(out.fd, -1);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(text(link), "saved");
    EXPECT_EQ(text(target), "kept");
    struct stat info;
    ASSERT_EQ(::stat(link.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // the permission bits of the file the link led to
    EXPECT_EQ(names(folder), (std::set<std::string>{"target.txt", "to-file"}));

    const std::string inner = folder.file("inner");
    ASSERT_TRUE(std::filesystem::create_directory(inner));
    const std::string to_folder = folder.file("to-folder");
    ASSERT_EQ(::symlink(inner.c_str(), to_folder.c_str()), 0);
    const base::OpenedOutput special = base::openOutputFile(to_folder, base::Links::replaced);
    EXPECT_EQ(special.fd, -1);
    EXPECT_STREQ(special.refusal, base::NOT_REGULAR_FILE);
    EXPECT_TRUE(std::filesystem::is_symlink(to_folder));

    if (::geteuid() != 0) {  // root writes any file
        ASSERT_EQ(::chmod(target.c_str(), 0440), 0);
        const std::string to_readonly = folder.file("to-readonly");
        ASSERT_EQ(::symlink(target.c_str(), to_readonly.c_str()), 0);
        const base::OpenedOutput refused = base::openOutputFile(to_readonly, base::Links::replaced);
        EXPECT_EQ(refused.fd, -1);
        EXPECT_TRUE(refused.writeRefused);
        EXPECT_EQ(refused.error, EACCES);
        EXPECT_TRUE(std::filesystem::is_symlink(to_readonly));
        EXPECT_EQ(text(target), "kept");
    }
}

// Under Links::refused a regular file with more than one name (a hard link) is refused too:
// writing it would empty the other name's file and fill it. Both names are refused while they
// share the file, the file keeps its text, and once the other name is gone the file is an
// ordinary one again. A name the client gives (Links::followed) may be one of several.
TEST(OutputFile, HardLinksAreRefusedWhereLinksAre)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string original = folder.file("notes.txt");
    const std::string log = folder.file("sampling.log");
    std::ofstream(original) << "kept";
    ASSERT_EQ(::link(original.c_str(), log.c_str()), 0);
    const struct
    {
        const char* name;
        std::string path;
    } cases[] = {
        {"the new name", log},
        {"the first name", original},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const base::OpenedOutput out = base::openOutputFile(c.path, base::Links::refused);
        EXPECT_EQ(out.fd, -1);
        EXPECT_EQ(out.error, 0);
        EXPECT_STREQ(out.refusal, base::HARD_LINK);
        EXPECT_EQ(text(original), "kept");
    }
    // The same name given by a client (followed): the name gets a new file of its own, and the
    // file of the other name keeps its text.
    base::OpenedOutput followed = base::openOutputFile(log);
    ASSERT_GE(followed.fd, 0) << (followed.refusal != nullptr ? followed.refusal : "");
    EXPECT_EQ(writeAndClose(std::move(followed), "new"), 0);
    EXPECT_EQ(text(log), "new");
    EXPECT_EQ(text(original), "kept");
    // One name left: an ordinary file.
    ASSERT_EQ(::unlink(original.c_str()), 0);
    base::OpenedOutput alone = base::openOutputFile(log, base::Links::refused);
    ASSERT_GE(alone.fd, 0) << (alone.refusal != nullptr ? alone.refusal : "");
    base::discardOutputFile(alone);
}

// Text beyond several blocks reaches the file whole, in order.
TEST(OutputFileBuffer, WritesEveryByte)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string name = folder.file("rows.log");
    base::OpenedOutput opened = base::openOutputFile(name);
    ASSERT_GE(opened.fd, 0);
    std::string expected;
    {
        base::OutputFileBuffer buffer(std::move(opened));
        std::ostream out(&buffer);
        for (int row = 0; row < 30000; ++row) {
            out << row << ' ' << row * 0.5 << '\n';
            expected += std::to_string(row) + ' ';
            std::ostringstream half;
            half << row * 0.5;
            expected += half.str() + '\n';
        }
        ASSERT_GT(expected.size(), 2 * base::OutputFileBuffer::block_size);
        EXPECT_TRUE(out.good());
        EXPECT_EQ(buffer.close(), 0);
        EXPECT_EQ(buffer.close(), 0);
    }
    EXPECT_EQ(text(name), expected);
}

// A write that fails keeps its error, the stream turns bad and nothing more is written: on
// a device that is always full (ENOSPC), and on a regular file the process may not write
// beyond 1000 bytes (EFBIG, after the 1000 bytes that fit). Text that fits in the buffer
// fails only when it is written out, at the close. The file that could not be written never
// takes the name: the earlier file stays as it was, under the server's own names and through
// a client's link alike, and nothing is left beside it.
TEST(OutputFileBuffer, KeepsTheFirstWriteError)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    {
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        base::OutputFileBuffer buffer(fd);
        std::ostream out(&buffer);
        out << "a short text";
        EXPECT_EQ(buffer.error(), 0);
        EXPECT_EQ(buffer.close(), ENOSPC);
        EXPECT_EQ(buffer.error(), ENOSPC);
        out << "more" << std::flush;
        EXPECT_TRUE(out.bad());
    }
    const std::string earlier(3700, 'e');
    const std::string name = folder.file("limited.log");
    std::ofstream(name) << earlier;
    ASSERT_EQ(::symlink(name.c_str(), folder.file("link.log").c_str()), 0);
    const struct
    {
        const char* name;
        std::string path;
        base::Links links;
        size_t text;  // bytes written before the close
    } cases[] = {
        {"past a block", name, base::Links::refused, base::OutputFileBuffer::block_size + 10},
        {"within a block", name, base::Links::refused, 1001},
        {"through a link", folder.file("link.log"), base::Links::followed, base::OutputFileBuffer::block_size + 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::OpenedOutput opened = base::openOutputFile(c.path, c.links);
        ASSERT_GE(opened.fd, 0);
        base::OutputFileBuffer buffer(std::move(opened));
        std::ostream out(&buffer);
        base_testing::FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.inForce());
        out << std::string(c.text, 'x');
        if (c.text > base::OutputFileBuffer::block_size) {
            EXPECT_EQ(buffer.error(), EFBIG);
            EXPECT_TRUE(out.bad());
        }
        EXPECT_EQ(buffer.close(), EFBIG);
        limit.restore();
        EXPECT_EQ(text(name), earlier);
        EXPECT_TRUE(std::filesystem::is_symlink(folder.file("link.log")));
        EXPECT_EQ(names(folder), (std::set<std::string>{"limited.log", "link.log"}));
    }
}

} // namespace output_file_test

namespace output_file_test {

/** Replaces the name by a new directory entry in one step (a rename over it): a hard link to
 * the other file, or a new plain file. */
void replaceWith(const std::string& name, const std::string& spare, bool hardLinkTo, const std::string& other)
{
    ::unlink(spare.c_str());
    if (hardLinkTo) {
        if (::link(other.c_str(), spare.c_str()) != 0)
            return;
    } else {
        const int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        ::close(fd);
    }
    ::rename(spare.c_str(), name.c_str());
    // A rename between two names of one file leaves both.
    ::unlink(spare.c_str());
}

/** What the hook does to the name each time an output file uses it. */
struct Flipper
{
    std::string spare, other;
    bool toLink = true;
    int calls = 0;
};
Flipper* flipper = nullptr;

/** Sets the output-name hook while it lives. */
struct HookSet
{
    explicit HookSet(Flipper& f)
    {
        flipper = &f;
        base::outputNameHook = [](const std::string& name) {
            ++flipper->calls;
            replaceWith(name, flipper->spare, flipper->toLink, flipper->other);
        };
    }
    ~HookSet()
    {
        base::outputNameHook = nullptr;
        flipper = nullptr;
    }
};

// A name the server writes by itself (Links::refused) that another process turns into a hard
// link of another file, or back into a plain file, at the very moment the output file uses the
// name: after the name was judged (a plain file) and before the file is made, and again before
// the finished file takes the name. The hook makes that moment come on every open, whatever
// the number of cores: the other file never changes, and the name ends with the text written.
TEST(OutputFile, ANameFlippedWhileTheFileIsWrittenNeverWritesTheOtherFile)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string other = folder.file("notes.txt");
    const std::string name = folder.file("sampling.log");
    std::ofstream(other) << "kept";
    Flipper flips{folder.file("spare"), other};
    HookSet hook(flips);
    for (const bool toLink : {true, false}) {
        SCOPED_TRACE(toLink);
        std::filesystem::remove(name);
        std::ofstream(name) << "earlier";
        flips.toLink = toLink;
        flips.calls = 0;
        base::OpenedOutput out = base::openOutputFile(name, base::Links::refused);
        ASSERT_GE(out.fd, 0) << (out.refusal != nullptr ? out.refusal : "") << out.error;
        EXPECT_EQ(writeAndClose(std::move(out), "new"), 0);
        EXPECT_EQ(flips.calls, 2);
        EXPECT_EQ(text(other), "kept");
        EXPECT_EQ(text(name), "new");
    }
}

} // namespace output_file_test

namespace output_file_test {

// The name given a new file whatever it is at that moment: a plain file, a hard link to
// another file, a symbolic link to another file. The other file keeps its text, the name holds
// the new text (as a file of its own), and a plain file's permission bits are kept.
TEST(OutputFile, ReplacingANameWritesNoOtherFile)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string other = folder.file("notes.txt");
    const std::string name = folder.file("sampling.log");
    for (const char* kind : {"plain", "hard link", "symbolic link"}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove(name);
        std::ofstream(other) << "kept";
        if (kind == std::string("plain")) {
            std::ofstream(name) << "earlier text";
            ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
        } else if (kind == std::string("hard link")) {
            ASSERT_EQ(::link(other.c_str(), name.c_str()), 0);
        } else {
            ASSERT_EQ(::symlink(other.c_str(), name.c_str()), 0);
        }
        base::OpenedOutput out = base::replaceOutputFile(name);
        ASSERT_GE(out.fd, 0) << out.error;
        EXPECT_EQ(writeAndClose(std::move(out), "new"), 0);
        EXPECT_EQ(text(other), "kept");
        EXPECT_EQ(text(name), "new");
        struct stat info;
        ASSERT_EQ(::lstat(name.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
        if (kind == std::string("plain")) {
            EXPECT_EQ(info.st_mode & 0777, 0640u);
        }
    }
    // Nothing is left beside the name.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path))
        ++files;
    EXPECT_EQ(files, 2u);
}

} // namespace output_file_test

namespace output_file_test {

// Links planted at the new file's name, at the moment it is about to be created (the name is
// random, so only a hook can know it): under every way an output file is opened, the creation
// never goes through such a link. The file a link leads to keeps its text, another random name
// is taken (distinct from those tried), and the target ends as a regular file of its own with
// the text written. Opened through a link (O_EXCL | O_NOFOLLOW gone), the victim would take the
// text and the rename would put the link at the target's name.
TEST(OutputFile, LinksPlantedAtTheNewFilesNameWriteNoOtherFile)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string victim = folder.file("victim.txt");
    const struct
    {
        const char* name;
        base::OpenedOutput (*open)(const std::string&);
    } ways[] = {
        {"followed", [](const std::string& n) { return base::openOutputFile(n, base::Links::followed); }},
        {"refused", [](const std::string& n) { return base::openOutputFile(n, base::Links::refused); }},
        {"replaced", [](const std::string& n) { return base::openOutputFile(n, base::Links::replaced); }},
        {"replaceOutputFile", [](const std::string& n) { return base::replaceOutputFile(n); }},
    };
    for (const auto& way : ways) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(way.name) + (existing ? ", existing target" : ", new target"));
            std::ofstream(victim) << "victim text";
            const std::string target = folder.file(std::string(way.name) + ".log");
            if (existing)
                std::ofstream(target) << "earlier";
            base::test::PlantedLinks links(victim, 3);
            base::OpenedOutput out = way.open(target);
            ASSERT_GE(out.fd, 0) << out.error;
            EXPECT_EQ(writeAndClose(std::move(out), "written text"), 0);
            EXPECT_EQ(text(victim), "victim text");
            struct stat info;
            ASSERT_EQ(::lstat(target.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_nlink, 1u);
            EXPECT_EQ(text(target), "written text");
            // Three names met a link and a fourth was taken; no name came twice.
            EXPECT_EQ(links.planted.size(), 3u);
            ASSERT_EQ(links.tried.size(), 4u);
            EXPECT_EQ(std::set<std::string>(links.tried.begin(), links.tried.end()).size(), 4u);
            for (const std::string& name : links.planted)
                EXPECT_TRUE(std::filesystem::is_symlink(name)) << name;
            for (const std::string& name : links.planted)
                ::unlink(name.c_str());
        }
    }
    EXPECT_EQ(names(folder), (std::set<std::string>{"victim.txt", "followed.log", "refused.log", "replaced.log",
                                                    "replaceOutputFile.log"}));
}

// The new file's name is random: names of successive files, and of the same file in two
// processes that share every other state (a fork), are all distinct and share no long
// prefix after the folder and the common ".vo" (a name made of the process id and a counter
// would).
TEST(OutputFile, NewFileNamesCannotBeForeseen)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string victim = folder.file("victim.txt");
    const std::string target = folder.file("t.log");
    auto tryName = [&] {
        base::test::PlantedLinks links(victim, 0);
        base::OpenedOutput out = base::openOutputFile(target);
        base::discardOutputFile(out);
        return links.tried.empty() ? std::string() : links.tried.front();
    };
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i)
        seen.insert(tryName());
    EXPECT_EQ(seen.size(), 64u);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string name = tryName();
        const ssize_t ignored = ::write(pipeFds[1], name.data(), name.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    const std::string mine = tryName();
    char buffer[512];
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(got, 0);
    const std::string theirs(buffer, static_cast<size_t>(got));
    ASSERT_EQ(theirs.size(), mine.size());
    EXPECT_NE(theirs, mine);
    // The random part (16 hex digits) of both: equal digits at a place come by chance, 1 in 16.
    const size_t from = mine.size() - 16;
    int same = 0;
    for (size_t i = from; i < mine.size(); ++i)
        same += mine[i] == theirs[i] ? 1 : 0;
    EXPECT_LT(same, 8) << mine << " " << theirs;
}

} // namespace output_file_test
