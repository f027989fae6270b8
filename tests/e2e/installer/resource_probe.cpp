// Prints what Windows reads from a program file's resources, one "key=value" line each: the
// embedded manifest (as one line), whether an icon group is present, and the version strings.
// Usage: kelm_resource_probe.exe PROGRAM.exe
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t* w) {
    // The length of -1 makes the count include the ending null: for "1.2" n is 4 and the string
    // gets 3 characters. A failed conversion gives 0 and an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    // With n of 1 there is only the null to convert, which the string already has.
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelm_resource_probe PROGRAM.exe\n");
        return 2;
    }
    // The file is mapped as data, so none of its code runs and its imports are not resolved.
    HMODULE m =
        LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!m) {
        std::fprintf(stderr, "cannot load %s (%lu)\n", narrow(argv[1]).c_str(), GetLastError());
        return 1;
    }
    // Type 24 is the manifest resource type and 14, further down, the icon group type; both are
    // looked up under id 1.
    if (HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        HGLOBAL g = LoadResource(m, r);
        // A resource has no ending null of its own, so its length must come from SizeofResource.
        std::string text(static_cast<const char*>(LockResource(g)), SizeofResource(m, r));
        for (char& c : text)
            if (c == '\r' || c == '\n')
                c = ' ';
        std::printf("manifest=%s\n", text.c_str());
    }
    std::printf("icon=%s\n",
                FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)) ? "yes" : "no");
    // The version functions below take the path and not this handle, so it can go first.
    FreeLibrary(m);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    std::vector<unsigned char> info(size);
    // A program without version data is a result to print, not an error, so the exit code stays 0.
    if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, info.data())) {
        std::printf("version=none\n");
        return 0;
    }
    for (const wchar_t* key :
         {L"ProductName", L"ProductVersion", L"FileVersion", L"FileDescription", L"CompanyName",
          L"InternalName", L"OriginalFilename"}) {
        // The block name is US English with the Unicode code page; strings stored under another
        // language are not found.
        std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        void* value = nullptr;
        UINT len = 0;
        // A key that is absent or empty prints no line at all.
        if (VerQueryValueW(info.data(), path.c_str(), &value, &len) && len > 0)
            std::printf("%s=%s\n", narrow(key).c_str(),
                        narrow(static_cast<const wchar_t*>(value)).c_str());
    }
    return 0;
}
