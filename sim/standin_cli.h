#pragma once
// The stand-in tool's command line and output as ipatool 2.3.2 has them:
// zerolog lines (JSON with --format json, the console form otherwise), the
// failure line and exit 1, the flags and their values.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#endif
#include <openssl/evp.h>

namespace standin {

namespace fs = std::filesystem;
using nlohmann::json;
using ordered = nlohmann::ordered_json;

inline std::tm local_now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

inline std::string now_rfc3339() {
    const std::tm local = local_now();
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out = text;
    if (out.size() > 5) out.insert(out.size() - 2, ":");
    return out;
}

// How the call asked to be answered: ipatool writes JSON lines only with
// --format json, and never prompts only with --non-interactive.
inline bool json_format = false;
inline bool interactive = true;

// zerolog's console form: "3:04PM INF key=value ... message"; errors on stderr.
inline void print_text_line(const std::string& level, const ordered& fields, const std::string& message) {
    const std::tm local = local_now();
    char clock[16];
    std::strftime(clock, sizeof clock, "%I:%M%p", &local);
    std::string text = clock[0] == '0' ? std::string(clock + 1) : std::string(clock);
    text += level == "error" ? " ERR" : level == "debug" ? " DBG" : " INF";
    if (!message.empty()) text += " " + message;
    for (const auto& [k, v] : fields.items()) text += " " + k + "=" + (v.is_string() ? "\"" + v.get<std::string>() + "\"" : v.dump());
    (level == "error" ? std::cerr : std::cout) << text << '\n' << std::flush;
}

// One zerolog line: level first, then the fields, then time, then message.
inline void print_line(const std::string& level, const ordered& fields, const std::string& message = {}) {
    if (!json_format) {
        print_text_line(level, fields, message);
        return;
    }
    ordered line;
    line["level"] = level;
    for (const auto& [k, v] : fields.items()) line[k] = v;
    line["time"] = now_rfc3339();
    if (!message.empty()) line["message"] = message;
    std::cout << line.dump() << '\n' << std::flush;
}

[[noreturn]] inline void fail(const std::string& error) {
    print_line("error", ordered{{"error", error}, {"success", false}});
    std::exit(1);
}

inline std::string sha256_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return out;
}

inline json read_json(const fs::path& path, json fallback) {
    std::ifstream in(path);
    if (!in) return fallback;
    auto parsed = json::parse(in, nullptr, false);
    return parsed.is_discarded() ? fallback : parsed;
}

inline void write_json(const fs::path& path, const json& value) {
    const auto temp = fs::path(path.string() + ".new");
    {
        std::ofstream out(temp);
        out << value.dump(2);
    }
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(temp, path);
}

struct Args {
    std::vector<std::string> words;  // the command and its plain words
    std::map<std::string, std::string> values;
    bool purchase = false;
};

// The arguments as UTF-8: on Windows read from the wide command line, as
// the real tool (a Go program) reads it; the narrow argv there holds the
// code page's approximation of a Cyrillic term.
inline std::vector<std::string> utf8_arguments(int argc, char** argv) {
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; wide && i < count; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        out.push_back(std::move(text));
    }
    if (wide) ::LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

inline Args parse(int argc, char** argv) {
    const std::vector<std::string> utf8 = utf8_arguments(argc, argv);
    std::vector<char*> pointers;
    for (const auto& a : utf8) pointers.push_back(const_cast<char*>(a.c_str()));
    argc = static_cast<int>(pointers.size());
    argv = pointers.data();
    static const std::vector<std::string> with_value = {"--format", "--keychain-passphrase", "-e", "--email", "-p",
                                                        "--password", "--auth-code", "-o", "--output", "-i",
                                                        "--app-id", "-b", "--bundle-identifier", "-l", "--limit",
                                                        "--external-version-id", "--platform"};
    Args args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--non-interactive") {
            interactive = false;
            continue;
        }
        if (a == "--verbose") continue;
        if (a == "--") {
            // pflag: what follows is plain words, whatever they look like.
            for (++i; i < argc; ++i) args.words.push_back(argv[i]);
            break;
        }
        if (a == "--purchase") {
            args.purchase = true;
            continue;
        }
        if (std::find(with_value.begin(), with_value.end(), a) != with_value.end()) {
            if (i + 1 >= argc) fail("flag needs an argument: " + a);
            args.values[a] = argv[++i];
            if (a == "--format") {
                if (args.values[a] != "json" && args.values[a] != "text")
                    fail("invalid argument \"" + args.values[a] + "\" for \"--format\" flag: must be one of: text, json");
                json_format = args.values[a] == "json";
            }
            continue;
        }
        if (!a.empty() && a[0] == '-') fail("unknown flag: " + a);
        args.words.push_back(a);
    }
    return args;
}

inline std::string value_of(const Args& args, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (auto it = args.values.find(n); it != args.values.end()) return it->second;
    return {};
}


}  // namespace standin
