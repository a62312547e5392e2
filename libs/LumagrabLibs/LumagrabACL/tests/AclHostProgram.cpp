// acl_host: a small script host for the control's tests. It reads late-bound calls, one
// a line, and prints one answer a line:
//
//   new Lumagrab.ZBoard          makes the object the next lines call
//   put DriverIndex 3            property put
//   get LumagrabHandle           property get
//   call GetParamNm BoardName    method call
//
// Arguments are numbers when they read as whole numbers, else texts. An answer is the
// HRESULT in hexadecimal, then the result shown as text, or the error's description.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <com/Automation.h>
#include <com/Com.h>
#include <com/ErrorInfo.h>
#include <win32/Text.h>

namespace {

VARIANT Argument(const std::string& word)
{
    VARIANT v;
    VariantInit(&v);
    char* end = nullptr;
    const long number = std::strtol(word.c_str(), &end, 0);
    if (!word.empty() && *end == '\0') {
        v.vt = VT_I4;
        v.lVal = static_cast<LONG>(number);
    } else {
        v.vt = VT_BSTR;
        v.bstrVal = com::AllocBstr(word.c_str());
    }
    return v;
}

std::string Shown(VARIANT& v)
{
    VARIANT text;
    VariantInit(&text);
    std::string shown = v.vt == VT_EMPTY ? "" : "<?>";
    if (v.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR)))
        shown = com::BstrToUtf8(text.bstrVal);
    VariantClear(&text);
    return shown;
}

void Answer(HRESULT hr, const std::string& text)
{
    std::printf("0x%08X %s\n", static_cast<unsigned>(hr), text.c_str());
    std::fflush(stdout);
}

void Run(
    IDispatch* object, const std::string& verb, const std::string& member, std::vector<VARIANT>& arguments)
{
    const std::u16string name = win32::Utf8ToUtf16(member);
    LPOLESTR names[] = { const_cast<LPOLESTR>(name.c_str()) };
    DISPID id = 0;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id);
    if (FAILED(hr))
        return Answer(hr, "");
    const WORD flags = verb == "put" ? DISPATCH_PROPERTYPUT
        : verb == "get"              ? DISPATCH_PROPERTYGET
                                     : DISPATCH_METHOD;
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params { reversed.data(), flags == DISPATCH_PROPERTYPUT ? &putId : nullptr,
        static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u };
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception {};
    hr = object->Invoke(id, IID_NULL, 0x409, flags, &params, &result, &exception, nullptr);
    Answer(hr, hr == DISP_E_EXCEPTION ? com::BstrToUtf8(exception.bstrDescription) : Shown(result));
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    VariantClear(&result);
}

} // namespace

int main()
{
    if (FAILED(CoInitialize(nullptr)))
        return 2;
    IDispatch* object = nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        std::string member;
        words >> verb >> member;
        if (verb == "new") {
            if (object)
                object->Release();
            object = nullptr;
            CLSID clsid {};
            const std::u16string progId = win32::Utf8ToUtf16(member);
            HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
            if (SUCCEEDED(hr))
                hr = CoCreateInstance(
                    clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
            Answer(hr, "");
            continue;
        }
        if (!object) {
            Answer(E_POINTER, "no object");
            continue;
        }
        std::vector<VARIANT> arguments;
        for (std::string word; words >> word;)
            arguments.push_back(Argument(word));
        Run(object, verb, member, arguments);
        for (VARIANT& argument : arguments)
            VariantClear(&argument);
    }
    if (object)
        object->Release();
    CoFreeUnusedLibraries();
    CoUninitialize();
    return 0;
}
