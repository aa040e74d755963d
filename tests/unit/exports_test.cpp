// The shared library exports exactly the NBX functions, each bound to the
// version node libNBXCameraSDK, and the public header compiles as C with the
// same record layouts as C++.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "NBXCameraSDK.h"

// Declared with C linkage so a definition compiled as C can supply it; index i must report the
// same size or offset as entry i of the cxx table in HeaderLayoutsMatchBetweenCAndCxx, so the two
// lists have to grow together.
extern "C" size_t nbx_c_layout(int which);
// Compared with the number of NBX_API declarations found in the header, so a function added to the
// header but not counted on the C side fails the export test.
extern "C" const size_t nbx_c_function_count;

namespace {

std::set<std::string> DeclaredFunctions()
{
    // If the header cannot be opened the text stays empty and the set comes back empty, which the
    // 31-name assertion then reports.
    std::ifstream header(NBX_PUBLIC_HEADER);
    std::stringstream text;
    text << header.rdbuf();
    std::set<std::string> names;
    // Captures the NBX-prefixed name directly before an opening parenthesis, and the lazy middle
    // cannot cross ';' or '(', so a match never runs into the next declaration: in a line such as
    // "NBX_API NBX_ERROR_CODE NBXOpenCamera(int id);" NBX_ERROR_CODE is tried first and rejected
    // because no '(' follows it, and the capture is NBXOpenCamera.
    std::regex decl(R"(NBX_API\s+[^;(]*?\b(NBX\w+)\s*\()");
    std::string s = text.str();
    for (auto it = std::sregex_iterator(s.begin(), s.end(), decl); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

std::vector<std::string> DynamicSymbols()
{
    std::vector<std::string> lines;
    // --defined-only drops undefined (imported) symbols, so only what the library itself provides
    // is listed, one symbol per line.
    std::string command = std::string(NBX_NM) + " -D --defined-only " + NBX_SHARED_LIBRARY;
    FILE* pipe = popen(command.c_str(), "r");
    // A failed popen yields no lines, so every declared function is then reported as not exported.
    if (pipe == nullptr) {
        return lines;
    }
    char line[512];
    // fgets keeps the trailing newline, which the row pattern's \s*$ absorbs; a line longer than
    // 511 characters would arrive in pieces.
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        lines.emplace_back(line);
    }
    pclose(pipe);
    return lines;
}

}  // namespace

TEST(Exports, OnlyDeclaredNbxFunctionsUnderTheVersionNode)
{
    const std::set<std::string> declared = DeclaredFunctions();
    ASSERT_EQ(declared.size(), 31u) << "the header declares the whole boundary";
    std::set<std::string> exported;
    // An nm row: the address in hex, a one-letter symbol type, then the symbol, e.g.
    // "0000000000012a40 T NBXOpenCamera@@libNBXCameraSDK".
    const std::regex row(R"(^[0-9a-fA-F]+\s+(\w)\s+(\S+)\s*$)");
    for (const std::string& line : DynamicSymbols()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        const std::string type = m[1], symbol = m[2];
        // The version node itself (llvm-nm names it with its own version).
        if (type == "A" && (symbol == "libNBXCameraSDK" || symbol == "libNBXCameraSDK@@libNBXCameraSDK")) {
            continue;
        }
        // T means defined in the text section and global; a data symbol or a local one fails here.
        EXPECT_EQ(type, "T") << symbol;
        const auto at = symbol.find("@@");
        // "@@" marks the default version; an unversioned symbol, or one bound only with a single
        // "@", has none and stops the test.
        ASSERT_NE(at, std::string::npos) << symbol << " has no default version";
        EXPECT_EQ(symbol.substr(at + 2), "libNBXCameraSDK") << symbol;
        // For NBXOpenCamera@@libNBXCameraSDK, at is 13 and name is NBXOpenCamera.
        const std::string name = symbol.substr(0, at);
        EXPECT_TRUE(declared.count(name)) << name << " is exported but not part of the public header";
        exported.insert(name);
    }
    // The whole boundary.
    for (const std::string& name : declared) {
        EXPECT_TRUE(exported.count(name)) << name << " is not exported";
    }
    // Together with the two loops this pins the boundary in both directions: nothing extra,
    // nothing missing, 31 in all.
    EXPECT_EQ(exported.size(), 31u);
    EXPECT_EQ(nbx_c_function_count, declared.size()) << "every declared function is callable from C";
}

TEST(Exports, HeaderLayoutsMatchBetweenCAndCxx)
{
    // Same order as nbx_c_layout's index: entry i here is checked against nbx_c_layout(i).
    const size_t cxx[] = {
        sizeof(NBX_CAMERA_INFO),
        offsetof(NBX_CAMERA_INFO, DeviceID),
        offsetof(NBX_CAMERA_INFO, CameraID),
        sizeof(NBX_CONTROL_CAPS),
        offsetof(NBX_CONTROL_CAPS, MaxValue),
        offsetof(NBX_CONTROL_CAPS, Control),
        sizeof(NBX_CAMERA_PROPERTY),
        offsetof(NBX_CAMERA_PROPERTY, ColorSensor),
        offsetof(NBX_CAMERA_PROPERTY, ImageTypeList),
        offsetof(NBX_CAMERA_PROPERTY, TriggerCapable),
        sizeof(NBX_CAMERA_PROPERTY_EX),
        sizeof(NBX_ERROR_CODE),
    };
    for (size_t i = 0; i < sizeof(cxx) / sizeof(cxx[0]); ++i) {
        EXPECT_EQ(nbx_c_layout(static_cast<int>(i)), cxx[i]) << "entry " << i;
    }
    // The records follow the platform's long.
    EXPECT_EQ(offsetof(NBX_CAMERA_INFO, DeviceID), 96u);
    EXPECT_EQ(offsetof(NBX_CONTROL_CAPS, MaxValue), 192u);
    // Three longs after offset 192 plus 12 bytes: with an 8-byte long that is 228, rounded up to
    // 232 for the long's alignment; with a 4-byte long it is 216 and needs no padding.
    EXPECT_EQ(sizeof(NBX_CONTROL_CAPS), 192 + 3 * sizeof(long) + 12 + (sizeof(long) == 8 ? 4 : 0));
    EXPECT_EQ(offsetof(NBX_CAMERA_PROPERTY, ColorSensor), 2 * sizeof(long));
}
