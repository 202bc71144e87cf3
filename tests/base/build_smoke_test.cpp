// Checks that a test program is built and run the way the build promises:
// linked against the library, told where its build tree is, started in its own
// scratch folder.

#include "base/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

TEST(BuildSmoke, ProgramNameIsTheNameTheExecutableIsBuiltUnder)
{
    EXPECT_EQ(std::string_view{kx::programNameText}, std::string_view{KX_PROGRAM_NAME});
}

TEST(BuildSmoke, VersionTextIsALeadingSpaceAndADottedVersion)
{
    const std::string_view text{kx::versionText};
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.front(), ' ');
    EXPECT_TRUE(text[1] >= '1' && text[1] <= '9') << text;
    EXPECT_NE(text.find('.'), std::string_view::npos) << text;
}

TEST(BuildSmoke, RunsInATemporaryFolderOfItsOwn)
{
    const char* buildDir = std::getenv("KX_BUILD_DIR");
    ASSERT_NE(buildDir, nullptr);
    ASSERT_NE(*buildDir, '\0');
    // Whatever folder the program was started from (ctest's scratch folder, the checkout), its
    // tests write under the temporary folder, in a folder named after the program.
    namespace fs = std::filesystem;
    const fs::path current = fs::current_path();
    EXPECT_EQ(current.filename().string(), "build_smoke_test");
    const std::string temp = fs::temp_directory_path().lexically_normal().string();
    EXPECT_EQ(current.lexically_normal().string().rfind(temp.substr(0, temp.find_last_not_of("\\/") + 1), 0), 0u)
        << current << " is not under " << temp;
}

#ifdef _WIN32
TEST(BuildSmoke, IsToldWhereTheServiceExecutableIs)
{
    const char* exe = std::getenv("KX_EXE");
    ASSERT_NE(exe, nullptr);
    const std::string expectedEnd = std::string{"/"} + kx::programNameText + ".exe";
    const std::string path{exe};
    ASSERT_GE(path.size(), expectedEnd.size());
    EXPECT_EQ(path.substr(path.size() - expectedEnd.size()), expectedEnd);
}
#endif

}  // namespace
