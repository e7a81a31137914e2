#pragma once
// The client's exceptions. Each carries the text of its raising site, the site's code and the HRESULT
// that a boundary hands on; the class decides which boundary catches it by name.
#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>

// The composed text: the site's message, " errorCode=", the code in decimal, ", hr=", the HRESULT in
// lowercase hexadecimal with a "0x" prefix ("0" when it is zero).
std::string composeClientExceptionText(const char* text, int32_t errorCode, HRESULT hr);

// The three fields of every client exception; `ClipboardException` shares them without sharing the base.
template <class Base> class ClientExceptionFields : public Base {
public:
    ClientExceptionFields(const char* text, int32_t errorCode, HRESULT hr)
        : message(composeClientExceptionText(text, errorCode, hr)), errorCode(errorCode), hr(hr) {}
    ClientExceptionFields(const std::string& text, int32_t errorCode, HRESULT hr)
        : ClientExceptionFields(text.c_str(), errorCode, hr) {}

    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
    int32_t errorCode;
    HRESULT hr;
};

// Never raised itself: failures are either of the drag side or of data access.
class DataTransferExceptionBase : public ClientExceptionFields<std::exception> {
public:
    using ClientExceptionFields::ClientExceptionFields;
};

// Failures of the drag side: the controller, the proxy window, the remote data object.
class DndException : public DataTransferExceptionBase {
public:
    using DataTransferExceptionBase::DataTransferExceptionBase;
};

// Failures of data access: local readers, files, marshalling.
class DataTransferException : public DataTransferExceptionBase {
public:
    using DataTransferExceptionBase::DataTransferExceptionBase;
};

// Outside the base on purpose: a handler of DataTransferExceptionBase lets it pass.
class ClipboardException : public ClientExceptionFields<std::exception> {
public:
    using ClientExceptionFields::ClientExceptionFields;
};
