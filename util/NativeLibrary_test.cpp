#include "util/NativeLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DescriptorPath.h"
#include "util/LibraryLog.h"

namespace {

const std::string kDir = std::string(JRX_BINARY_DIR) + "/testing/nativelib/";

std::vector<std::string> gMessages;

void recordHook(int level, const char* module, const char* component, const char*, const char*, const char* format,
                ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    gMessages.push_back(std::to_string(level) + "|" + module + "|" + component + "|" + text);
}

typedef int (*AddFn)(int, int);
typedef const char* (*NameFn)();

TEST(NativeLibraryTest, LoadsResolvesAndUnloads) {
    NativeLibrary library;
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(nullptr, library.getSymbol("jrx_test_native_add"));
    EXPECT_FALSE(library.unload());
    ASSERT_TRUE(library.load(kDir + "libjrx_test_native.so"));
    EXPECT_TRUE(library.isLoaded());
    AddFn add = reinterpret_cast<AddFn>(library.getSymbol("jrx_test_native_add"));
    ASSERT_NE(nullptr, add);
    EXPECT_EQ(5, add(2, 3));
    int* value = static_cast<int*>(library.getSymbol("jrx_test_native_value"));
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(42, *value);
    EXPECT_EQ(nullptr, library.getSymbol("no_such_symbol"));
    EXPECT_EQ(nullptr, library.getSymbol(nullptr));

    // A second load keeps the first library.
    EXPECT_TRUE(library.load(kDir + "libjrx_test_native_other.so"));
    NameFn name = reinterpret_cast<NameFn>(library.getSymbol("jrx_test_native_name"));
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("first", name());

    EXPECT_TRUE(library.unload());
    EXPECT_FALSE(library.isLoaded());
    EXPECT_FALSE(library.unload());
    EXPECT_EQ(nullptr, library.getSymbol("jrx_test_native_add"));

    // Once unloaded, another library can be loaded.
    ASSERT_TRUE(library.load(kDir + "libjrx_test_native_other.so"));
    name = reinterpret_cast<NameFn>(library.getSymbol("jrx_test_native_name"));
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("other", name());
}

TEST(NativeLibraryTest, AMissingLibraryFailsWithTheLoadersReason) {
    gMessages.clear();
    utilSetLibraryLogHook(recordHook, nullptr);
    NativeLibrary library;
    const std::string missing = kDir + "libmissing.so";
    EXPECT_FALSE(library.load(missing));
    utilSetLibraryLogHook(nullptr, nullptr);
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(nullptr, library.getSymbol("jrx_test_native_add"));
    ASSERT_EQ(1u, gMessages.size());
    const std::string prefix = "40|QUILUtils|NativeLibrary|Unable to load library at path: " + missing + ". Error: ";
    EXPECT_EQ(prefix, gMessages[0].substr(0, prefix.size()));
    EXPECT_NE(std::string::npos, gMessages[0].find("No such file or directory"));
}

TEST(NativeLibraryTest, DestructorUnloads) {
    auto* library = new NativeLibrary;
    ASSERT_TRUE(library->load(kDir + "libjrx_test_native.so"));
    delete library;  // must not leak the handle (checked by the sanitizers)
}

// A descriptor number is reused once closed, and the loader knows libraries
// by the name they were loaded under: a library still loaded through
// "/proc/self/fd/N" must not be handed back when N now holds another file.
TEST(NativeLibraryTest, ADescriptorPathLoadsTheFileNowBehindIt) {
    const int first = open((kDir + "libjrx_test_native.so").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    NativeLibrary kept;  // stays loaded, as a library with unique symbols does
    ASSERT_TRUE(kept.load(platform::descriptorPath(first)));
    close(first);

    const int second = open((kDir + "libjrx_test_native_other.so").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(first, second);  // the number is reused: the same descriptor path
    NativeLibrary library;
    ASSERT_TRUE(library.load(platform::descriptorPath(second)));
    NameFn name = reinterpret_cast<NameFn>(library.getSymbol("jrx_test_native_name"));
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("other", name());
    NameFn keptName = reinterpret_cast<NameFn>(kept.getSymbol("jrx_test_native_name"));
    ASSERT_NE(nullptr, keptName);
    EXPECT_STREQ("first", keptName());
    // While it is loaded, the name the library knows itself by names its file,
    // also once the caller's descriptor is closed.
    close(second);
    Dl_info info;
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(name), &info));
    ASSERT_NE(nullptr, info.dli_fname);
    char target[4096] = {};
    ASSERT_GT(readlink(info.dli_fname, target, sizeof target - 1), 0) << info.dli_fname;
    EXPECT_NE(nullptr, std::strstr(target, "libjrx_test_native_other.so")) << target;

    // Loading the same file again, through another descriptor, still gives
    // the library that is loaded.
    const int again = open((kDir + "libjrx_test_native_other.so").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    NativeLibrary same;
    ASSERT_TRUE(same.load(platform::descriptorPath(again)));
    EXPECT_EQ(library.getSymbol("jrx_test_native_name"), same.getSymbol("jrx_test_native_name"));
    close(again);
}

}  // namespace
