#pragma once

#include "addin/NativeApi.h"
#include "addin/VariantBridge.h"

#include <cstddef>

// The add-in object 1C creates through GetClassObject. It holds only the host's memory
// manager: the driver's state is process-wide, in the facade.
class CAddInNative final : public IComponentBase {
public:
    enum Method : long {
        GetInterfaceRevision = 0,
        GetDescription,
        GetLastError,
        EquipmentParameters,
        ConnectEquipment,
        DisconnectEquipment,
        EquipmentTest,
        SetApplicationInformation,
        GetAdditionalActions,
        DoAdditionalAction,
        UploadTable,
        DownloadTable,
        ClearTable,
        MethodCount,
    };

    CAddInNative() = default;
    ~CAddInNative() override = default;

    // IInitDoneBase
    bool ADDIN_API Init(void* connection) override;
    bool ADDIN_API setMemManager(void* manager) override;
    long ADDIN_API GetInfo() override;
    void ADDIN_API Done() override;

    // ILanguageExtenderBase
    bool ADDIN_API RegisterExtensionAs(WCHAR_T** name) override;
    long ADDIN_API GetNProps() override;
    long ADDIN_API FindProp(const WCHAR_T* name) override;
    const WCHAR_T* ADDIN_API GetPropName(long prop, long alias) override;
    bool ADDIN_API GetPropVal(const long prop, tVariant* value) override;
    bool ADDIN_API SetPropVal(const long prop, tVariant* value) override;
    bool ADDIN_API IsPropReadable(const long prop) override;
    bool ADDIN_API IsPropWritable(const long prop) override;
    long ADDIN_API GetNMethods() override;
    long ADDIN_API FindMethod(const WCHAR_T* name) override;
    const WCHAR_T* ADDIN_API GetMethodName(const long method, const long alias) override;
    long ADDIN_API GetNParams(const long method) override;
    bool ADDIN_API GetParamDefValue(const long method, const long param, tVariant* value) override;
    bool ADDIN_API HasRetVal(const long method) override;
    bool ADDIN_API CallAsProc(const long method, tVariant* params, const long count) override;
    bool ADDIN_API CallAsFunc(const long method, tVariant* ret, tVariant* params,
                              const long count) override;

    // LocaleBase, UserLanguageBase
    void ADDIN_API SetLocale(const WCHAR_T* locale) override;
    void ADDIN_API SetUserInterfaceLanguageCode(const WCHAR_T* code) override;

    // Carries out one method for both call forms; ret is null in the procedure form.
    bool call_method(long method, tVariant* ret, tVariant* params, long count);

private:
    IMemoryManager* memory_manager_ = nullptr;
    zentravik::addin::VariantBridge bridge_{};
};

struct MethodRow {
    const WCHAR_T* english;
    const WCHAR_T* russian;
    std::size_t parameters;
    bool returns_value;
};

extern const MethodRow kMethods[CAddInNative::MethodCount];

// The class names offered to 1C: exactly "CAddInNative".
const WCHAR_T* add_in_class_names();
// GetClassObject's check: a null name, or one that begins with "CAddInNative".
bool add_in_class_name_matches(const WCHAR_T* name);
