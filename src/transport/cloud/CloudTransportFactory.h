#pragma once

#include "transport/ITransport.h"

#include <memory>

namespace zentravik::transport {

namespace cloud {
class IHttpClient;

// The HTTP client the cloud transport uses when it is given none.
std::shared_ptr<IHttpClient> create_default_http_client();
}  // namespace cloud

// The cloud transport; a null client is replaced by the default one.
std::shared_ptr<ITransport> create_http_transport(std::shared_ptr<cloud::IHttpClient> client);

}  // namespace zentravik::transport
