// The WebView2 declarations of the Windows shell against a table of the facts,
// written here a second time from Microsoft's WebView2.h (SDK 1.0.2651.64):
// interface identifiers, the slot of each method the shell calls and the
// number of slots each declaration has. A slip in the header or in this table
// shows as a mismatch. A Windows program (it needs the system's COM types);
// it prints every mismatch and ends with status 1 when there is one.

#include "shell/webview2_api.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace av::wv2;

// Raised only by expect and read only at the end of main, so a mismatch in one row does not keep
// the later rows from being checked.
int failures = 0;

// Callers build the message before the call, so it is put together even when the check passes;
// only a failed check prints and counts it.
void expect(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "MISMATCH %s\n", what.c_str());
}

// Gives lowercase hex digits with hyphens and no braces. The result is compared as text with the
// table, so identifiers there must be written in the same form: an uppercase digit would count as
// a mismatch.
std::string text_of(const IID& iid) {
    // The text has 32 digits and 4 hyphens, 37 characters with the closing null, so 40 is enough.
    char text[40];
    // The cast makes Data1 fit %lx whatever integer type the headers give it; the shorter fields
    // are promoted to int when passed and need none.
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0], iid.Data4[1], iid.Data4[2],
                  iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6], iid.Data4[7]);
    return text;
}

// The table slot of a virtual method. GCC (on Linux and with MinGW alike)
// follows the Itanium C++ ABI: a pointer to a virtual member function holds
// one plus the byte offset of its slot, and no adjustment for single
// inheritance.
template <class C, class F>
long slot_of(F C::*member) {
    // Mirrors the two words of a member function pointer in that ABI, so that they can be read by
    // name.
    struct Representation {
        std::ptrdiff_t pointer;
        std::ptrdiff_t adjustment;
    };
    // Stops the build where member pointers have another size, instead of letting the copy below
    // read something else.
    static_assert(sizeof(member) == sizeof(Representation));
    Representation r;
    // The language allows no cast from a member pointer to this struct, so the bytes are copied.
    std::memcpy(&r, &member, sizeof r);
    // An even first word is a null pointer or the address of a non-virtual function; an adjustment
    // other than zero means the method sits in a base that is not at the start of the object.
    // Neither gives a usable slot, and -1 equals no expected slot, so such a method shows up as a
    // mismatch.
    if ((r.pointer & 1) == 0 || r.adjustment != 0) return -1;
    // With 8-byte pointers slot 3 is stored as 25, and (25 - 1) / 8 gives 3; with 4-byte pointers
    // it is stored as 13, with the same result.
    return static_cast<long>((r.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// The first slot after everything an interface declares, its own and its
// bases': the number of slots the declaration has.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class I>
struct After : I {
    // A new virtual method is appended to the table of the single base. Its name must stay unlike
    // any method of the interfaces: with the same signature it would override that method and take
    // its slot. A virtual destructor declared ahead of it would take slots of its own and spoil
    // the count. Nothing creates an After, so the method needs no body.
    virtual void next_slot() = 0;
};
#pragma GCC diagnostic pop

// Slots count from zero, so the slot of the appended method equals the number of slots before it:
// three from IUnknown and one Invoke fill 0 to 2 and 3, next_slot lands in 4, and the interface
// has 4.
template <class I>
long declared_slots() {
    return slot_of(&After<I>::next_slot);
}

// AV_METHOD fills the fields by position. Both numbers are long, so swapping them would still
// compile and only turn the message round.
struct Method {
    const char* name;
    long expected;
    // Comes from slot_of, thus -1 when the method is not virtual.
    long declared;
};

// One row of the table, with the expected facts beside those read from the header's declaration.
// AV_INTERFACE fills the fields by position, so their order must match the macro's.
struct Interface {
    const char* name;
    const char* iid;  // as WebView2.h writes it
    long slots;       // IUnknown's three, the bases' and the declared own ones
    std::string declared_iid;
    long declared_slots;
    // May be empty; then only the identifier and the slot count of the interface are checked.
    std::vector<Method> methods;
};

// A macro because the interface is needed both as text for messages and as a type for text_of and
// declared_slots. The trailing arguments are the AV_METHOD entries; with none, the braces give an
// empty vector.
#define AV_INTERFACE(I, iid_text, slots, ...)                                        \
    Interface {                                                                      \
#I, iid_text, slots, text_of(I::iid), declared_slots < I>(), { __VA_ARGS__ } \
    }
// The method must not be overloaded, since slot_of could not tell which one &I::name means.
#define AV_METHOD(I, name, slot) \
    Method { #name, slot, slot_of(&I::name) }

}  // namespace

int main() {
    // Listed slots and total support each other. Were one entry lost between MoveFocus (12) and
    // NotifyParentWindowPositionChanged (23) in the controller, the last three methods would move
    // to 22, 23 and 24 and the count would drop from 26 to 25. Where the last listed method is not
    // the last slot, as in ICoreWebView2Settings (18 of 21 slots), the total covers the rest. The
    // later settings interfaces extend the earlier ones, so their counts include the inherited
    // slots: 21, 23, 25.
    const std::vector<Interface> table = {
        AV_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d",
                     4, AV_METHOD(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3)),
        AV_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, "6c4819f3-c9b7-4260-8127-c9f5bde7f68c",
                     4, AV_METHOD(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3)),
        AV_INTERFACE(ICoreWebView2NavigationStartingEventHandler, "9adbe429-f36d-432b-9ddc-f8881fbd76e3", 4,
                     AV_METHOD(ICoreWebView2NavigationStartingEventHandler, Invoke, 3)),
        AV_INTERFACE(ICoreWebView2ContentLoadingEventHandler, "364471e7-f2be-4910-bdba-d72077d51c4b", 4,
                     AV_METHOD(ICoreWebView2ContentLoadingEventHandler, Invoke, 3)),
        AV_INTERFACE(ICoreWebView2NavigationCompletedEventHandler, "d33a35bf-1c49-4f98-93ab-006e0533fe1c", 4,
                     AV_METHOD(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3)),
        AV_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, "d4c185fe-c81c-4989-97af-2d3fa7ab5651", 4,
                     AV_METHOD(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3)),
        AV_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, "57213f19-00e6-49fa-8e07-898ea01ecbd2", 4,
                     AV_METHOD(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3)),
        AV_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, "ab00b74c-15f1-4646-80e8-e76341d25d71", 4,
                     AV_METHOD(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3)),
        AV_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                     "b99369f3-9b11-47b5-bc6f-8e7895fcea17", 4,
                     AV_METHOD(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3)),
        AV_INTERFACE(ICoreWebView2ExecuteScriptCompletedHandler, "49511172-cc67-4bca-9923-137112f4c4cc", 4,
                     AV_METHOD(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3)),
        AV_INTERFACE(ICoreWebView2CapturePreviewCompletedHandler, "697e05e9-3d8f-45fa-96f4-8ffe1ededaf5", 4,
                     AV_METHOD(ICoreWebView2CapturePreviewCompletedHandler, Invoke, 3)),
        AV_INTERFACE(ICoreWebView2Environment, "b96d755e-0319-4e92-a296-23436f46a1fc", 5,
                     AV_METHOD(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
                     AV_METHOD(ICoreWebView2Environment, CreateWebResourceResponse, 4)),
        AV_INTERFACE(
            ICoreWebView2Controller, "4d00c0d1-9434-4eb6-8078-8697a560334f", 26,
            AV_METHOD(ICoreWebView2Controller, put_IsVisible, 4), AV_METHOD(ICoreWebView2Controller, put_Bounds, 6),
            AV_METHOD(ICoreWebView2Controller, put_ZoomFactor, 8), AV_METHOD(ICoreWebView2Controller, MoveFocus, 12),
            AV_METHOD(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
            AV_METHOD(ICoreWebView2Controller, Close, 24), AV_METHOD(ICoreWebView2Controller, get_CoreWebView2, 25)),
        AV_INTERFACE(
            ICoreWebView2, "76eceacb-0462-4d94-ac83-423a6793775e", 58, AV_METHOD(ICoreWebView2, get_Settings, 3),
            AV_METHOD(ICoreWebView2, Navigate, 5), AV_METHOD(ICoreWebView2, add_NavigationStarting, 7),
            AV_METHOD(ICoreWebView2, add_ContentLoading, 9), AV_METHOD(ICoreWebView2, add_NavigationCompleted, 15),
            AV_METHOD(ICoreWebView2, add_FrameNavigationStarting, 17),
            AV_METHOD(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
            AV_METHOD(ICoreWebView2, ExecuteScript, 29), AV_METHOD(ICoreWebView2, CapturePreview, 30),
            AV_METHOD(ICoreWebView2, PostWebMessageAsJson, 32), AV_METHOD(ICoreWebView2, PostWebMessageAsString, 33),
            AV_METHOD(ICoreWebView2, add_WebMessageReceived, 34), AV_METHOD(ICoreWebView2, add_NewWindowRequested, 44),
            AV_METHOD(ICoreWebView2, add_WebResourceRequested, 55),
            AV_METHOD(ICoreWebView2, AddWebResourceRequestedFilter, 57)),
        AV_INTERFACE(ICoreWebView2Settings, "e562e4f0-d7fa-43ac-8d71-c05150499f00", 21,
                     AV_METHOD(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
                     AV_METHOD(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
                     AV_METHOD(ICoreWebView2Settings, put_IsZoomControlEnabled, 18)),
        AV_INTERFACE(ICoreWebView2Settings2, "ee9a0f68-f46c-4e32-ac23-ef8cac224d2a", 23),
        AV_INTERFACE(ICoreWebView2Settings3, "fdb5ab74-af33-4854-84f0-0a631deb5eba", 25,
                     AV_METHOD(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled, 24)),
        AV_INTERFACE(ICoreWebView2NavigationStartingEventArgs, "5b495469-e119-438a-9b18-7604f25f2e49", 9,
                     AV_METHOD(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
                     AV_METHOD(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8)),
        AV_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, "34acb11c-fc37-4418-9132-f9c21d1eafb9", 7,
                     AV_METHOD(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6)),
        AV_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, "0f99a40c-e962-4207-9e92-e3d542eff849", 6,
                     AV_METHOD(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
                     AV_METHOD(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5)),
        AV_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, "453e667f-12c7-49d4-be6d-ddbe7956f57a", 6,
                     AV_METHOD(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
                     AV_METHOD(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5)),
        AV_INTERFACE(ICoreWebView2WebResourceRequest, "97055cd4-512c-4264-8b5f-e3f446cea6a5", 4,
                     AV_METHOD(ICoreWebView2WebResourceRequest, get_Uri, 3)),
        AV_INTERFACE(ICoreWebView2WebResourceResponse, "aafcc94f-fa27-48fd-97df-830ef75aaec9", 3),
    };

    // Serves only the summary line.
    int methods = 0;
    for (const auto& row : table) {
        const std::string name = row.name;
        expect(row.declared_iid == row.iid, name + ": identifier " + row.declared_iid + ", expected " + row.iid);
        expect(row.declared_slots == row.slots, name + ": " + std::to_string(row.declared_slots) +
                                                    " slots declared, expected " + std::to_string(row.slots));
        for (const auto& method : row.methods) {
            ++methods;
            expect(method.declared == method.expected, name + "::" + method.name + " in slot " +
                                                           std::to_string(method.declared) + ", expected " +
                                                           std::to_string(method.expected));
        }
    }
    // IUnknown itself, as the system headers declare it: the base of every table.
    using QueryInterfaceMethod = HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**);
    // QueryInterface needs the cast to its exact type because the system headers may also declare
    // a template overload of that name. These three slots are why the first own method of an
    // interface deriving directly from IUnknown is expected in slot 3.
    expect(slot_of(static_cast<QueryInterfaceMethod>(&IUnknown::QueryInterface)) == 0 &&
               slot_of(&IUnknown::AddRef) == 1 && slot_of(&IUnknown::Release) == 2,
           "IUnknown's methods are not in slots 0-2");

    // Values and sizes are both turned into long so that one loop can check them. The sizes matter
    // because these enums are passed across the binary interface as four-byte integers; a narrower
    // underlying type would show here.
    const struct {
        const char* name;
        long declared;
        long expected;
    } enums[] = {
        {"COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL", static_cast<long>(WebResourceContext::all), 0},
        {"COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG", static_cast<long>(CapturePreviewImageFormat::png), 0},
        {"COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC", static_cast<long>(MoveFocusReason::programmatic), 0},
        {"sizeof(COREWEBVIEW2_WEB_RESOURCE_CONTEXT)", static_cast<long>(sizeof(WebResourceContext)), 4},
        {"sizeof(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT)", static_cast<long>(sizeof(CapturePreviewImageFormat)), 4},
        {"sizeof(COREWEBVIEW2_MOVE_FOCUS_REASON)", static_cast<long>(sizeof(MoveFocusReason)), 4},
    };
    for (const auto& e : enums) {
        expect(e.declared == e.expected,
               std::string(e.name) + " is " + std::to_string(e.declared) + ", expected " + std::to_string(e.expected));
    }

    // The totals leave out the IUnknown check, though its failure still counts towards the verdict
    // and the exit status.
    std::printf("%zu interfaces, %d methods, %zu enum facts checked: %s\n", table.size(), methods,
                sizeof enums / sizeof enums[0], failures == 0 ? "all as in WebView2.h" : "MISMATCHES above");
    return failures == 0 ? 0 : 1;
}
