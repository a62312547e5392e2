// The registrar: reads a whole script into a tree of keys, then applies it.
#include <atl/Registrar.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <strings.h>
#include <vector>

#include <win32/Errors.h>
#include <win32/Registry.h>

namespace atl {
namespace {

// Turns a registry script into registry changes in three steps: Reader cuts the text into tokens
// and expands replacements, Parser builds a tree of Root and Key from them, and Register or
// Unregister walks that tree. RunRegistryScript drives the steps and starts the walk only after
// the whole script has parsed. Reader and Parser each keep their first error as text, while the
// walkers pass registry status codes, which FromStatus turns into an HRESULT. A walk that fails
// midway stops there and does not undo earlier changes.
enum class Mark { None, ForceRemove, NoRemove, Delete };

struct Value {
    // Selects which of the two fields below counts: the text is written as REG_SZ, the number as
    // REG_DWORD.
    bool isText = true;
    std::string text;
    DWORD number = 0;
};

struct Key {
    std::string name;
    Mark mark = Mark::None;
    bool hasDefault = false;
    Value defaultValue;
    std::vector<std::pair<std::string, Value>> values;
    // A vector of the type still being defined, which std::vector permits since C++17.
    std::vector<Key> children;
};

struct Root {
    // One of the predefined root handles, so it is not closed after use.
    HKEY key;
    std::vector<Key> keys;
};

struct Token {
    std::string text;
    bool quoted = false;
};

// Whitespace-separated words and quoted names; replacements are expanded inside each
// token, so a replaced text (a module path) can never change the script's structure.
class Reader {
public:
    // The script's characters and the replacements are referenced, not copied, and must outlive
    // the reader.
    Reader(std::string_view script, const std::map<std::string, std::string>& replacements)
        : script_(script)
        , replacements_(replacements)
    {
    }

    // False means either the end of the script or an error; the caller tells them apart by whether
    // Error is empty.
    bool Next(Token& token)
    {
        while (pos_ < script_.size() && std::isspace(static_cast<unsigned char>(script_[pos_])))
            ++pos_;
        if (pos_ >= script_.size())
            return false;
        std::string raw;
        // Kept with the token because quoting changes its meaning: '{' in quotes is a name, a bare
        // { opens a block.
        token.quoted = script_[pos_] == '\'';
        if (token.quoted) {
            ++pos_;
            for (;;) {
                if (pos_ >= script_.size())
                    return Fail("a quoted name is not closed");
                if (script_[pos_] == '\'') {
                    // Two quotes in a row are one quote of text: 'it''s' yields it's. A single one
                    // ends the name.
                    if (pos_ + 1 < script_.size() && script_[pos_ + 1] == '\'') {
                        raw += '\'';
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                raw += script_[pos_++];
            }
        } else {
            // A bare word runs to the next whitespace, so braces and equals signs must stand
            // apart: CLSID{ would be one word.
            while (pos_ < script_.size() && !std::isspace(static_cast<unsigned char>(script_[pos_])))
                raw += script_[pos_++];
        }
        return Expand(raw, token.text);
    }

    bool Fail(const char* what)
    {
        // The first error is kept, since later ones tend to follow from it.
        if (error_.empty())
            error_ = what;
        return false;
    }
    const std::string& Error() const { return error_; }

private:
    bool Expand(const std::string& raw, std::string& out)
    {
        out.clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '%') {
                out += raw[i];
                continue;
            }
            // For %MODULE% the name is what lies between the signs. For %% the second sign is
            // found at once, the name is empty, and one percent sign comes out, so 50%% becomes
            // 50%.
            const size_t end = raw.find('%', i + 1);
            if (end == std::string::npos)
                return Fail("a replacement is not closed");
            const std::string name = raw.substr(i + 1, end - i - 1);
            if (name.empty()) {
                out += '%';
            } else {
                auto found = replacements_.find(name);
                if (found == replacements_.end())
                    return Fail("an unknown replacement");
                // The replacement goes straight to the output and is not scanned again, so percent
                // signs in a path stay as they are.
                out += found->second;
            }
            i = end;
        }
        return true;
    }

    std::string_view script_;
    const std::map<std::string, std::string>& replacements_;
    size_t pos_ = 0;
    std::string error_;
};

// Keywords match in either case but not in quotes, so a key may be named 'Delete' or 'val'.
bool Is(const Token& token, const char* word)
{
    return !token.quoted && ::strcasecmp(token.text.c_str(), word) == 0;
}

bool IsPunctuation(const Token& token, const char* mark)
{
    return !token.quoted && token.text == mark;
}

// Reads the tokens of a whole script into roots.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens)
        : tokens_(std::move(tokens))
    {
    }

    bool Script(std::vector<Root>& roots)
    {
        while (pos_ < tokens_.size()) {
            Root root { RootKey(tokens_[pos_++]), {} };
            if (!root.key)
                return Fail("an unknown root key");
            // A null values pointer tells Keys that it is at a root, where the word val is an
            // ordinary key name.
            if (!Expect("{") || !Keys(root.keys, nullptr))
                return false;
            roots.push_back(std::move(root));
        }
        return true;
    }
    const std::string& Error() const { return error_; }

private:
    static HKEY RootKey(const Token& token)
    {
        if (Is(token, "HKCR") || Is(token, "HKEY_CLASSES_ROOT"))
            return HKEY_CLASSES_ROOT;
        if (Is(token, "HKCU") || Is(token, "HKEY_CURRENT_USER"))
            return HKEY_CURRENT_USER;
        if (Is(token, "HKLM") || Is(token, "HKEY_LOCAL_MACHINE"))
            return HKEY_LOCAL_MACHINE;
        return nullptr;
    }

    bool Fail(const char* what)
    {
        // Tokens are counted as they are taken, so the number is the one-based position of the
        // last token taken: an unknown root at the very start reports token 1. The first failure
        // is kept, which lets callers up the stack fail again without hiding it.
        if (error_.empty())
            error_ = std::string(what) + " (token " + std::to_string(pos_) + ")";
        return false;
    }
    const Token* Peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
    const Token* Take() { return pos_ < tokens_.size() ? &tokens_[pos_++] : nullptr; }

    bool Expect(const char* mark)
    {
        const Token* token = Take();
        if (!token || !IsPunctuation(*token, mark))
            return Fail(mark[0] == '{' ? "'{' expected" : "'=' expected");
        return true;
    }

    bool ReadValue(Value& value)
    {
        // The pointers stay valid after further calls to Take because the token list does not
        // change while parsing.
        const Token* type = Take();
        const Token* data = Take();
        if (!type || !data)
            return Fail("a value is cut short");
        if (Is(*type, "s")) {
            value.isText = true;
            value.text = data->text;
            return true;
        }
        if (Is(*type, "d")) {
            char* end = nullptr;
            // Base 0 lets the prefix choose: 16 and 0x10 both give sixteen, and 010 gives eight.
            // Text left over after the digits is refused below.
            const unsigned long number = std::strtoul(data->text.c_str(), &end, 0);
            if (data->text.empty() || *end != '\0' || number > 0xFFFFFFFFul)
                return Fail("a number value is no number");
            value.isText = false;
            value.number = static_cast<DWORD>(number);
            return true;
        }
        std::fprintf(stderr, "atl: registrar: value type '%s' is not offered\n", type->text.c_str());
        return Fail("a value type that is not offered");
    }

    // Keys (and, inside a key, values) up to the closing brace; values is null at a root.
    bool Keys(std::vector<Key>& keys, std::vector<std::pair<std::string, Value>>* values)
    {
        while (const Token* token = Take()) {
            if (IsPunctuation(*token, "}"))
                return true;
            if (IsPunctuation(*token, "{") || IsPunctuation(*token, "="))
                return Fail("a key name expected");
            if (values && Is(*token, "val")) {
                const Token* name = Take();
                // If the equals sign is what is missing, Expect has already recorded that, and
                // this message does not replace it.
                if (!name || !Expect("="))
                    return Fail("a value name expected");
                Value value;
                if (!ReadValue(value))
                    return false;
                values->emplace_back(name->text, value);
                continue;
            }
            Key key;
            // A mark is a prefix, so the key's name is the token after it. Without a mark the
            // current token is the name itself.
            if (Is(*token, "ForceRemove"))
                key.mark = Mark::ForceRemove;
            else if (Is(*token, "NoRemove"))
                key.mark = Mark::NoRemove;
            else if (Is(*token, "Delete"))
                key.mark = Mark::Delete;
            if (key.mark != Mark::None && !(token = Take()))
                return Fail("a key name expected");
            // A backslash would make the registry see a path of several keys, while the tree must
            // hold one key per level for unregistering to walk them.
            if (token->text.empty() || token->text.find('\\') != std::string::npos
                || (!token->quoted && (token->text == "{" || token->text == "}" || token->text == "=")))
                return Fail("a key name must be one non-empty name");
            key.name = token->text;
            // Both the default value and the block are optional, so the next token is looked at
            // before it is taken; if it is neither, it starts the next entry.
            if (const Token* next = Peek(); next && IsPunctuation(*next, "=")) {
                ++pos_;
                key.hasDefault = true;
                if (!ReadValue(key.defaultValue))
                    return false;
            }
            if (const Token* next = Peek(); next && IsPunctuation(*next, "{")) {
                ++pos_;
                // The recursive call consumes the closing brace and collects this key's values and
                // subkeys.
                if (!Keys(key.children, &key.values))
                    return false;
            }
            keys.push_back(std::move(key));
        }
        return Fail("'}' expected");
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    std::string error_;
};

HRESULT FromStatus(LONG status)
{
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

LONG WriteValue(HKEY key, const char* name, const Value& value)
{
    // The stored size counts the terminating zero, as REG_SZ data should. A null name addresses
    // the key's default value.
    if (value.isText)
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text.c_str()),
            static_cast<DWORD>(value.text.size() + 1));
    return RegSetValueExA(
        key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number), sizeof(DWORD));
}

LONG DeleteTreeIfPresent(HKEY parent, const std::string& name)
{
    // An absent key is success at both steps, so deleting works on a first registration and also
    // where the tree call has already taken the key itself.
    const LONG status = RegDeleteTreeA(parent, name.c_str());
    if (status == ERROR_SUCCESS) {
        // RegDeleteTree empties the key; the key itself goes with RegDeleteKey.
        const LONG deleted = RegDeleteKeyA(parent, name.c_str());
        return deleted == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : deleted;
    }
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LONG Register(HKEY parent, const Key& key)
{
    if (key.mark == Mark::Delete)
        return DeleteTreeIfPresent(parent, key.name);
    // Clearing the old subtree first keeps values of an earlier registration from surviving beside
    // the new ones.
    if (key.mark == Mark::ForceRemove) {
        if (LONG status = DeleteTreeIfPresent(parent, key.name); status != ERROR_SUCCESS)
            return status;
    }
    HKEY opened = nullptr;
    LONG status
        = RegCreateKeyExA(parent, key.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    if (key.hasDefault)
        status = WriteValue(opened, nullptr, key.defaultValue);
    // The status is part of each loop's condition, so the first failure skips the rest and still
    // reaches the close below.
    for (size_t i = 0; status == ERROR_SUCCESS && i < key.values.size(); ++i)
        status = WriteValue(opened, key.values[i].first.c_str(), key.values[i].second);
    for (size_t i = 0; status == ERROR_SUCCESS && i < key.children.size(); ++i)
        status = Register(opened, key.children[i]);
    RegCloseKey(opened);
    return status;
}

LONG Unregister(HKEY parent, const Key& key)
{
    if (key.mark == Mark::Delete)
        return ERROR_SUCCESS;
    if (key.mark == Mark::ForceRemove)
        return DeleteTreeIfPresent(parent, key.name);
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExA(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, &opened);
    // A key that is already gone counts as done, so unregistering twice succeeds.
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS)
        return status;
    // Children go before the subkey count is taken: a class key whose one subkey InprocServer32
    // has just been deleted counts 0 and can go as well.
    for (size_t i = 0; status == ERROR_SUCCESS && i < key.children.size(); ++i)
        status = Unregister(opened, key.children[i]);
    DWORD subKeys = 0;
    if (status == ERROR_SUCCESS)
        status = RegQueryInfoKeyA(opened, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr, nullptr);
    // A NoRemove key itself stays, so the named values the script put in it have to be deleted one
    // by one; one already missing is no error.
    if (status == ERROR_SUCCESS && key.mark == Mark::NoRemove) {
        for (const auto& value : key.values) {
            const LONG deleted = RegDeleteValueA(opened, value.first.c_str());
            if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
                status = deleted;
        }
    }
    // The handle is closed before the key is deleted through its parent.
    RegCloseKey(opened);
    // A key another registration still uses (it has subkeys the script does not name)
    // stays.
    if (status == ERROR_SUCCESS && key.mark == Mark::None && subKeys == 0)
        status = RegDeleteKeyA(parent, key.name.c_str());
    return status;
}

} // namespace

HRESULT RunRegistryScript(
    std::string_view script, const std::map<std::string, std::string>& replacements, bool doRegister)
{
    Reader reader(script, replacements);
    std::vector<Token> tokens;
    Token token;
    while (reader.Next(token))
        tokens.push_back(token);
    std::vector<Root> roots;
    Parser parser(std::move(tokens));
    // The reader's error is tested first: tokens cut off by it would otherwise yield a misleading
    // parse error.
    if (!reader.Error().empty() || !parser.Script(roots)) {
        std::fprintf(stderr, "atl: registrar: the script is refused: %s\n",
            !reader.Error().empty() ? reader.Error().c_str() : parser.Error().c_str());
        return DISP_E_EXCEPTION;
    }
    for (const Root& root : roots)
        for (const Key& key : root.keys) {
            // Keys are applied in script order, and the first failing status is returned without
            // touching the keys after it.
            const LONG status = doRegister ? Register(root.key, key) : Unregister(root.key, key);
            if (status != ERROR_SUCCESS)
                return FromStatus(status);
        }
    return S_OK;
}

} // namespace atl
