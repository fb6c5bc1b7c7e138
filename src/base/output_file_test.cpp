// Output files: a regular file (new or existing) is opened and emptied; the standard
// streams, devices, FIFOs (with a reader or without) and folders are refused with the
// reason, without blocking and without touching the file; a symbolic link is judged by the
// file it leads to.

#include "base/output_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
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

TEST(OutputFile, RegularFilesAreOpenedAndEmptied)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        const std::string name = folder.file(existing ? "old.log" : "new.log");
        if (existing)
            std::ofstream(name) << "earlier text";
        const base::OpenedOutput out = base::openOutputFile(name);
        ASSERT_GE(out.fd, 0);
        EXPECT_EQ(out.refusal, nullptr);
        EXPECT_EQ(::write(out.fd, "01", 2), 2);
        ::close(out.fd);
        EXPECT_EQ(text(name), "01");
    }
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

// A standard stream that is a regular file (the output redirected into one) is refused, and
// is not emptied on the way.
TEST(OutputFile, AStandardStreamThatIsARegularFileIsRefusedAndKept)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string name = folder.file("input.txt");
    std::ofstream(name) << "the protocol";
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    const int file = ::open(name.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::dup2(file, 0), 0);
    ::close(file);
    const base::OpenedOutput out = base::openOutputFile(name);
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_EQ(out.fd, -1);
    EXPECT_STREQ(out.refusal, base::STANDARD_STREAM);
    EXPECT_EQ(text(name), "the protocol");
}

} // namespace output_file_test
