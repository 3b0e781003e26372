#pragma once

#include "transport/cloud/HttpMessages.h"
#include "zentravik/DriverTypes.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace zentravik::transport::cloud {

// The road from the cloud transport to the service.
class IHttpClient {
public:
    virtual ~IHttpClient() = default;

    // One POST of `body` with the header lines to `url`: the parsed answer, whatever its status,
    // or an error with code 500 naming the stage that failed.
    virtual Result<HttpResponse> post(std::string_view url,
                                      const std::unordered_map<std::string, std::string>& headers,
                                      std::string_view body) = 0;
};

}  // namespace zentravik::transport::cloud
