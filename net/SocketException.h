// The one exception of the socket layer. It never leaves the GigE transport:
// every caller catches it and answers a result code instead.
#pragma once

#include <exception>
#include <string>

namespace DEZezorarov {

class SocketException : public std::exception {
public:
    explicit SocketException(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

}  // namespace DEZezorarov
