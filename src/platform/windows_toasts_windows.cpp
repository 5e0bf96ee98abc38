#include "platform/windows_toasts_windows.h"

#include "platform/toast_document.h"

#include <windows.h>
#include <inspectable.h>
#include <winstring.h>

#include <atomic>
#include <map>
#include <string>

namespace quendra {

namespace {

// ---- The Windows Runtime interfaces used, in their vtable order (after IInspectable's). ----

struct EventToken {
    INT64 value;
};

struct IXmlDocumentIO : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, IInspectable *settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable *file, IInspectable **operation) = 0;
};

struct IToastNotification : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Content(IInspectable **document) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable *time) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable **time) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown *handler, EventToken *token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Activated(IUnknown *handler, EventToken *token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Failed(IUnknown *handler, EventToken *token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Failed(EventToken token) = 0;
};

struct IToastNotifier : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification *notification) = 0;
    virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification *notification) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Setting(INT32 *setting) = 0;
};

struct IToastNotificationFactory : IInspectable {
    // Takes the document's IXmlDocument interface.
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable *document, IToastNotification **toast) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier **notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING appId, IToastNotifier **notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(INT32 type, IInspectable **document) = 0;
};

constexpr IID kIidToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
constexpr IID kIidToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID kIidXmlDocument = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr IID kIidXmlDocumentIO = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
// TypedEventHandler<ToastNotification, Object>: the Activated event's delegate.
constexpr IID kIidActivatedHandler = {0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
constexpr IID kIidAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// ---- The Windows Runtime entry points, looked up at run time: older Windows and Wine lack them
// or lack the classes, and the hub must still start there. ----

struct RuntimeApi {
    using GetFactory = HRESULT(WINAPI *)(HSTRING, REFIID, void **);
    using ActivateInstance = HRESULT(WINAPI *)(HSTRING, IInspectable **);
    using CreateString = HRESULT(WINAPI *)(LPCWSTR, UINT32, HSTRING *);
    using DeleteString = HRESULT(WINAPI *)(HSTRING);

    GetFactory getFactory = nullptr;
    ActivateInstance activateInstance = nullptr;
    CreateString createString = nullptr;
    DeleteString deleteString = nullptr;

    static const RuntimeApi *load() {
        static const RuntimeApi api = [] {
            RuntimeApi loaded;
            if (HMODULE combase = LoadLibraryW(L"combase.dll")) {
                loaded.getFactory = reinterpret_cast<GetFactory>(
                    reinterpret_cast<void *>(GetProcAddress(combase, "RoGetActivationFactory")));
                loaded.activateInstance = reinterpret_cast<ActivateInstance>(
                    reinterpret_cast<void *>(GetProcAddress(combase, "RoActivateInstance")));
                loaded.createString = reinterpret_cast<CreateString>(
                    reinterpret_cast<void *>(GetProcAddress(combase, "WindowsCreateString")));
                loaded.deleteString = reinterpret_cast<DeleteString>(
                    reinterpret_cast<void *>(GetProcAddress(combase, "WindowsDeleteString")));
            }
            return loaded;
        }();
        const bool complete = api.getFactory && api.activateInstance && api.createString && api.deleteString;
        return complete ? &api : nullptr;
    }
};

// An HSTRING owned for the length of a call.
class RuntimeString {
public:
    RuntimeString(const RuntimeApi &api, const QString &text) : m_api(api) {
        const std::wstring wide = text.toStdWString();
        if (FAILED(m_api.createString(wide.c_str(), UINT32(wide.size()), &m_handle)))
            m_handle = nullptr;
    }
    ~RuntimeString() {
        if (m_handle)
            m_api.deleteString(m_handle);
    }
    RuntimeString(const RuntimeString &) = delete;
    RuntimeString &operator=(const RuntimeString &) = delete;

    bool valid() const { return m_handle != nullptr; }
    HSTRING get() const { return m_handle; }

private:
    const RuntimeApi &m_api;
    HSTRING m_handle = nullptr;
};

// Holds one reference to a COM interface.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T *raw) : m_raw(raw) {}
    ~Ref() { reset(); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : m_raw(other.m_raw) { other.m_raw = nullptr; }
    Ref &operator=(Ref &&other) noexcept {
        if (this != &other) {
            reset();
            m_raw = other.m_raw;
            other.m_raw = nullptr;
        }
        return *this;
    }

    void reset() {
        if (m_raw)
            m_raw->Release();
        m_raw = nullptr;
    }
    T *get() const { return m_raw; }
    T *operator->() const { return m_raw; }
    explicit operator bool() const { return m_raw != nullptr; }
    // Where a call that creates the interface writes it.
    T **out() {
        reset();
        return &m_raw;
    }
    void **outVoid() { return reinterpret_cast<void **>(out()); }

private:
    T *m_raw = nullptr;
};

// The delegate Windows calls when the user clicks one toast; it knows which toast it belongs to.
// Agile: Windows calls it on a thread of its own.
class ActivatedHandler final : public IUnknown {
public:
    ActivatedHandler(QString identifier, WindowsToasts::ActivationCallback onActivated)
        : m_identifier(std::move(identifier)), m_onActivated(std::move(onActivated)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidActivatedHandler) || IsEqualIID(iid, kIidAgileObject)) {
            *object = static_cast<IUnknown *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    // TypedEventHandler<ToastNotification, Object>::Invoke(sender, args)
    virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable *, IInspectable *) {
        m_onActivated(m_identifier);
        return S_OK;
    }

private:
    ~ActivatedHandler() = default;

    std::atomic<ULONG> m_references{1};
    const QString m_identifier;
    const WindowsToasts::ActivationCallback m_onActivated;
};

class RuntimeToasts final : public WindowsToasts {
public:
    RuntimeToasts(const RuntimeApi &api, Ref<IToastNotifier> notifier, Ref<IToastNotificationFactory> factory,
                  ActivationCallback onActivated)
        : m_api(api),
          m_notifier(std::move(notifier)),
          m_factory(std::move(factory)),
          m_onActivated(std::move(onActivated)) {}

    bool show(const QString &identifier, const QString &title, const QString &body, bool silent) override {
        Ref<IInspectable> instance;
        const RuntimeString documentClass(m_api, QStringLiteral("Windows.Data.Xml.Dom.XmlDocument"));
        if (!documentClass.valid() || FAILED(m_api.activateInstance(documentClass.get(), instance.out())))
            return false;
        Ref<IXmlDocumentIO> io;
        Ref<IInspectable> document;
        if (FAILED(instance->QueryInterface(kIidXmlDocumentIO, io.outVoid())) ||
            FAILED(instance->QueryInterface(kIidXmlDocument, document.outVoid())))
            return false;
        const RuntimeString xml(m_api, toastDocument(title, body, silent));
        if (!xml.valid() || FAILED(io->LoadXml(xml.get())))
            return false;

        Ref<IToastNotification> toast;
        if (FAILED(m_factory->CreateToastNotification(document.get(), toast.out())))
            return false;
        Ref<ActivatedHandler> handler(new ActivatedHandler(identifier, m_onActivated));
        EventToken token{};
        if (FAILED(toast->add_Activated(handler.get(), &token)) || FAILED(m_notifier->Show(toast.get())))
            return false;
        // The toast keeps its handler only while someone holds the toast; a click from the
        // notification centre must still find it.
        m_shown.insert_or_assign(identifier, std::move(toast));
        return true;
    }

private:
    const RuntimeApi &m_api;
    Ref<IToastNotifier> m_notifier;
    Ref<IToastNotificationFactory> m_factory;
    const ActivationCallback m_onActivated;
    std::map<QString, Ref<IToastNotification>> m_shown;
};

}  // namespace

std::unique_ptr<WindowsToasts> WindowsToasts::create(const QString &appUserModelId, ActivationCallback onActivated) {
    const RuntimeApi *api = RuntimeApi::load();
    if (!api)
        return nullptr;
    Ref<IToastNotificationManagerStatics> manager;
    const RuntimeString managerClass(*api, QStringLiteral("Windows.UI.Notifications.ToastNotificationManager"));
    if (!managerClass.valid() ||
        FAILED(api->getFactory(managerClass.get(), kIidToastNotificationManagerStatics, manager.outVoid())))
        return nullptr;
    Ref<IToastNotifier> notifier;
    const RuntimeString appId(*api, appUserModelId);
    if (!appId.valid() || FAILED(manager->CreateToastNotifierWithId(appId.get(), notifier.out())))
        return nullptr;
    Ref<IToastNotificationFactory> factory;
    const RuntimeString toastClass(*api, QStringLiteral("Windows.UI.Notifications.ToastNotification"));
    if (!toastClass.valid() || FAILED(api->getFactory(toastClass.get(), kIidToastNotificationFactory, factory.outVoid())))
        return nullptr;
    return std::make_unique<RuntimeToasts>(*api, std::move(notifier), std::move(factory), std::move(onActivated));
}

}  // namespace quendra
