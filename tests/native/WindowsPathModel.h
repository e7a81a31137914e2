#pragma once
// A model of what Windows makes of a relative name that an application joins to its folder, the way the
// shell's PathCombineW and the file functions after it treat the joined path. It errs on the side of
// rewriting: a name that it leaves alone is left alone by every one of those layers.
//   - A name that starts with a separator is rooted at the drive; one with a drive ("C:x") leaves the
//     folder; any other colon names an alternate data stream.
//   - "/" is a separator as "\" is; runs of separators collapse.
//   - Trailing dots and spaces are stripped from a component ("a.txt." and "a.txt " open "a.txt"); a
//     component of dots and spaces only is gone once stripped.
//   - "." stays, ".." climbs, and the shell's joining climbs for "..." and longer runs of dots too.
//   - A component whose part before the first dot, without trailing spaces, is CON, PRN, AUX, NUL,
//     COM0-COM9, LPT0-LPT9 (also with the superscript digits 1 to 3), CONIN$ or CONOUT$ opens a device.
// No Windows header: the fuzz target and the native tests use it.
#include <cstddef>
#include <string>
#include <vector>

namespace windows_path_model {

struct Joined {
    bool leavesFolder = false; // rooted, drive-qualified, or climbed above the folder
    bool stream = false;       // names an alternate data stream
    bool device = false;       // a component opens a device
    // The components below the folder that the name comes to, once normalised.
    std::vector<std::u16string> components;
};

inline bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

inline bool opensDevice(const std::u16string& component) {
    std::u16string base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    for (char16_t& c : base) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    static const std::u16string plain[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (const std::u16string& name : plain) {
        if (base == name) return true;
    }
    if (base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0)) {
        const char16_t digit = base[3];
        return (digit >= u'0' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' ||
               digit == u'\u00b3';
    }
    return false;
}

inline Joined joinToFolder(const std::u16string& name) {
    Joined joined;
    if (!name.empty() && isSeparator(name[0])) joined.leavesFolder = true;
    if (name.size() >= 2 && name[1] == u':') joined.leavesFolder = true;
    if (name.find(u':') != std::u16string::npos) joined.stream = true;
    std::u16string component;
    auto finish = [&] {
        const bool onlyDots = !component.empty() && component.find_first_not_of(u'.') == std::u16string::npos;
        std::u16string stripped = component;
        while (!stripped.empty() && (stripped.back() == u'.' || stripped.back() == u' '))
            stripped.pop_back();
        if (onlyDots && component.size() >= 2) {
            if (joined.components.empty()) {
                joined.leavesFolder = true;
            } else {
                joined.components.pop_back();
            }
        } else if (!stripped.empty()) {
            joined.components.push_back(stripped);
        }
        component.clear();
    };
    for (char16_t c : name) {
        if (isSeparator(c)) {
            finish();
        } else {
            component.push_back(c);
        }
    }
    finish();
    for (const std::u16string& c : joined.components) {
        if (opensDevice(c)) joined.device = true;
    }
    return joined;
}

// The name as it stands, split at its separators.
inline std::vector<std::u16string> componentsAsWritten(const std::u16string& name) {
    std::vector<std::u16string> components(1);
    for (char16_t c : name) {
        if (isSeparator(c)) {
            components.emplace_back();
        } else {
            components.back().push_back(c);
        }
    }
    return components;
}

// What a drop target may rely on for a name it is handed: joined to its folder, the name stays strictly
// inside the folder, opens no device and no stream, and reaches the disk as it stands, so that no two
// different names become one file.
inline bool staysAsWrittenInsideTheFolder(const std::u16string& name) {
    const Joined joined = joinToFolder(name);
    return !joined.leavesFolder && !joined.stream && !joined.device && !joined.components.empty() &&
           joined.components == componentsAsWritten(name);
}

} // namespace windows_path_model
