/*
 * Finds the nearest .env file at or above the working directory and copies its variables into the
 * environment without replacing those already there. load() chains the steps: find_from() picks
 * the file, load_file() reads it, and parse() splits it into lines and hands each text after '='
 * to value_of(). Parsing stops at the first malformed line but keeps the pairs before it, and
 * these are still set before the error is returned.
 */
#include "base/dotenv.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/env.hpp"

namespace kelm::base::dotenv {

namespace fs = std::filesystem;

std::optional<fs::path> find_from(const fs::path& start) {
    fs::path dir = start;
    for (;;) {
        fs::path candidate = dir / ".env";
        std::error_code ec;
        fs::file_status st = fs::status(candidate, ec);
        // A missing file may set ec too, so the type tells it apart. Any other failure ends the
        // search instead of moving on to the parent.
        if (ec && st.type() != fs::file_type::not_found)
            return std::nullopt;
        // A directory named .env is passed over and the search goes on upwards.
        if (st.type() != fs::file_type::not_found && !fs::is_directory(st))
            return candidate;
        fs::path parent = dir.parent_path();
        // A root path is its own parent and a relative path runs out to an empty one; without both
        // tests the loop would not end.
        if (parent.empty() || parent == dir)
            return std::nullopt;
        dir = std::move(parent);
    }
}

namespace {

bool name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool name_char(char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '.';
}
bool blank(char c) {
    return c == ' ' || c == '\t';
}
// A '\r' is dropped only at the end, which lets files with CRLF line ends parse like the others.
std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (blank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The value after '='; an error text for a malformed one.
Result<std::string> value_of(std::string_view v) {
    v = trim(v);
    if (v.empty())
        return std::string();
    // Single quotes take everything literally, so a backslash followed by n stays two characters.
    // Only a comment may follow the closing quote.
    if (v.front() == '\'') {
        auto close = v.find('\'', 1);
        if (close == std::string_view::npos)
            return err("unterminated single quote");
        std::string_view after = trim(v.substr(close + 1));
        if (!after.empty() && after.front() != '#')
            return err("text after the closing quote");
        return std::string(v.substr(1, close - 1));
    }
    if (v.front() == '"') {
        std::string out;
        for (std::size_t i = 1; i < v.size(); ++i) {
            char c = v[i];
            if (c == '"') {
                std::string_view after = trim(v.substr(i + 1));
                if (!after.empty() && after.front() != '#')
                    return err("text after the closing quote");
                return out;
            }
            // A backslash that is the last character is not an escape; it is appended, and the
            // loop then ends in the unterminated error.
            if (c == '\\' && i + 1 < v.size()) {
                char e = v[++i];
                switch (e) {
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case '"':
                    case '\\':
                    case '$':
                    case '\'':
                        out += e;
                        break;
                    default:
                        return err(fmt::format("unknown escape \\{}", e));
                }
                continue;
            }
            out += c;
        }
        return err("unterminated double quote");
    }
    // A bare value ends at a comment that follows a blank.
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i] == '#' && blank(v[i - 1]))
            return std::string(trim(v.substr(0, i)));
    if (v.front() == '#')
        return std::string();
    // A '#' with no blank before it belongs to the value, so a#b stays whole.
    return std::string(v);
}

}  // namespace

// Lines are cut before quotes are looked at, so a quoted value can't span lines. Blank and comment
// lines still count towards the number in an error text.
Parsed parse(std::string_view text) {
    Parsed out;
    // A UTF-8 byte order mark would otherwise fail name_start() on the first line.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        std::string_view l = trim(line);
        if (l.empty() || l.front() == '#')
            continue;
        // The blank after the word is required, so a variable called exported keeps its full name.
        // The size test guards l[6].
        if (l.starts_with("export") && l.size() > 6 && blank(l[6]))
            l = trim(l.substr(7));
        std::size_t n = 0;
        if (l.empty() || !name_start(l[0])) {
            out.error = fmt::format("line {}: expected a variable name", line_no);
            return out;
        }
        while (n < l.size() && name_char(l[n]))
            ++n;
        std::string name(l.substr(0, n));
        // Trimming here and in value_of() allows blanks on both sides of '=', so "A = 1" gives A
        // the value 1.
        std::string_view rest = trim(l.substr(n));
        if (rest.empty() || rest.front() != '=') {
            out.error = fmt::format("line {}: expected `=` after {}", line_no, name);
            return out;
        }
        auto value = value_of(rest.substr(1));
        if (!value.ok()) {
            out.error = fmt::format("line {}: {}", line_no, value.error());
            return out;
        }
        out.variables.emplace_back(std::move(name), std::move(value).value());
    }
    return out;
}

Result<void> load_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return err("cannot open the file");
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return err("cannot read the file");
    Parsed parsed = parse(text);
    // This runs before the error check on purpose of order: with a bad third line, the variables
    // of the first two are still set.
    for (const auto& [name, value] : parsed.variables)
        if (!env::get(name))
            env::set(name, value);
    if (parsed.error)
        return err(*parsed.error);
    return {};
}

// The error text of load_file() is dropped here. nullopt therefore covers no file, an unreadable
// one and a malformed one, and in the last case some variables may already be set.
std::optional<fs::path> load() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec)
        return std::nullopt;
    auto file = find_from(cwd);
    if (!file || !load_file(*file).ok())
        return std::nullopt;
    return file;
}

}  // namespace kelm::base::dotenv
