/*
 * Builds the cloud transport around an HTTP client and picks the Asio client when the caller hands
 * over none, so callers need to include neither concrete class.
 */
#include "transport/cloud/CloudTransportFactory.h"

#include "transport/cloud/AsioHttpClient.h"
#include "transport/cloud/CloudHttpTransport.h"

#include <utility>

namespace zentravik::transport {

namespace cloud {

std::shared_ptr<IHttpClient> create_default_http_client()
{
    return create_asio_http_client_impl();
}

}  // namespace cloud

std::shared_ptr<ITransport> create_http_transport(std::shared_ptr<cloud::IHttpClient> client)
{
    if (!client) client = cloud::create_default_http_client();
    return std::make_shared<cloud::CloudHttpTransport>(std::move(client));
}

}  // namespace zentravik::transport
