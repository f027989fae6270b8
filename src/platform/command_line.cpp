/*
 * Turns a program and its arguments into one Windows command line and takes such a line apart
 * again. Building goes through join_arguments, which quotes each argument as needed, while the
 * program name follows a simpler rule without backslash escapes. The splitter undoes both rules,
 * so a change to the quoting on one side has to be matched on the other.
 */
#include "platform/command_line.hpp"

namespace kelm::platform {

namespace {

// An empty argument needs quotes, because nothing at all between two blanks would vanish on
// splitting. Backslashes alone need none: they are literal unless a quote follows them.
bool needs_quotes(std::u16string_view arg) {
    if (arg.empty())
        return true;
    for (char16_t c : arg) {
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'"')
            return true;
    }
    return false;
}

void append_argument(std::u16string& out, std::u16string_view arg) {
    if (!needs_quotes(arg)) {
        out += arg;
        return;
    }
    out += u'"';
    std::size_t backslashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // Backslashes before a quote are doubled, and the quote itself escaped.
            out.append(backslashes * 2 + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so it stays a closing quote.
    out.append(backslashes * 2, u'\\');
    out += u'"';
}

}  // namespace

std::u16string build_command_line(std::u16string_view program,
                                  const std::vector<std::u16string>& arguments) {
    std::u16string out;
    // The program name is read up to the next blank or, when quoted, the next quote; it cannot
    // carry a quote itself.
    if (needs_quotes(program)) {
        out += u'"';
        out += program;
        out += u'"';
    } else {
        out += program;
    }
    if (!arguments.empty()) {
        out += u' ';
        out += join_arguments(arguments);
    }
    return out;
}

std::u16string join_arguments(const std::vector<std::u16string>& arguments) {
    std::u16string out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            out += u' ';
        append_argument(out, arguments[i]);
    }
    return out;
}

std::vector<std::u16string> split_command_line(std::u16string_view line) {
    std::vector<std::u16string> out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    // Program name: quoted up to the next quote, else up to white space.
    std::u16string program;
    if (i < n && line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"')
            program += line[i++];
        if (i < n)
            ++i;
    } else {
        while (i < n && line[i] != u' ' && line[i] != u'\t')
            program += line[i++];
    }
    out.push_back(std::move(program));
    while (true) {
        while (i < n && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i >= n)
            break;
        std::u16string arg;
        bool quoted = false;
        while (i < n) {
            char16_t c = line[i];
            if (!quoted && (c == u' ' || c == u'\t'))
                break;
            if (c == u'\\') {
                // Three backslashes before a quote give 3 / 2 = 1 backslash and, being odd, a
                // literal quote. Two give one backslash and leave the quote unread for the next
                // pass, which handles it as unescaped.
                std::size_t count = 0;
                while (i < n && line[i] == u'\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == u'"') {
                    arg.append(count / 2, u'\\');
                    if (count % 2 == 1) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(count, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                // Inside quotes a doubled quote is one literal quote, and the quoted state stays
                // on.
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // Pushed even when empty, so "" survives as an argument.
        out.push_back(std::move(arg));
    }
    return out;
}

}  // namespace kelm::platform
