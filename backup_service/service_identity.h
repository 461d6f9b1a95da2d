// Who the backup service is to its clients and to the host: its name, the
// fixed identifiers of its command class, and where it answers on the
// message bus. Clients find the class by these values, so they never
// change.
#ifndef KORVEX_BACKUP_SERVICE_SERVICE_IDENTITY_H_
#define KORVEX_BACKUP_SERVICE_SERVICE_IDENTITY_H_

#include <string_view>

#include "platform/command_bus.h"
#include "platform/service_installer.h"

namespace korvex {

// The service name, also its display name, event source and message-box
// title.
inline constexpr std::wstring_view kServiceName = L"KorBackServiceInt";

// The fixed identifiers, in braces as the class registration stores them.
inline constexpr std::wstring_view kAppId =
    L"{F6AA0921-AC9F-4B51-BD3F-980BD45510B8}";
inline constexpr std::wstring_view kKorBackIClassId =
    L"{49C72791-5039-4859-ACBF-A5C8819C4987}";
inline constexpr std::wstring_view kTypeLibraryId =
    L"{0BBA3AC1-C9FA-4B1C-82BD-39798F5F7A14}";
inline constexpr std::wstring_view kIKorBackIInterfaceId =
    L"{28F0C142-EEE1-44A0-92CD-46D63EB5317D}";

inline constexpr std::wstring_view kExecutableName = L"KorBackServiceInt.EXE";
inline constexpr std::wstring_view kClassDescription = L"KorBackI Class";
inline constexpr std::wstring_view kProgId = L"KorBackServiceInt.KorBackI.1";
inline constexpr std::wstring_view kVersionIndependentProgId =
    L"KorBackServiceInt.KorBackI";

// The service parameters stored for a service registration.
inline constexpr std::wstring_view kServiceParameters = L"-Service";

// On the message bus: name, object and interface of the command method.
inline constexpr std::string_view kServiceBusName =
    "com.korvex.KorBackServiceInt";
inline constexpr std::string_view kKorBackIObjectPath = "/com/korvex/KorBackI";
inline constexpr std::string_view kIKorBackIInterface = "com.korvex.IKorBackI";

// The users who may send commands besides root.
inline constexpr std::string_view kCallerGroup = "korvex";

CommandEndpoint KorBackCommandEndpoint();
ServiceDefinition KorBackServiceDefinition();

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_SERVICE_IDENTITY_H_
