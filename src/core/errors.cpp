#include "core/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace errors {
namespace {

std::string demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

// Only a bounded chain is followed, so a cause cycle cannot hang the logger.
constexpr int MAX_CAUSE_DEPTH = 16;

}  // namespace

std::string describe_trace(const std::exception_ptr& error) {
    std::string out;
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < MAX_CAUSE_DEPTH; ++depth) {
        std::exception_ptr next;
        if (depth > 0) out += "\nПричина: ";
        try {
            std::rethrow_exception(current);
        } catch (const Error& e) {
            out += demangle(typeid(e).name()) + ": " + e.what();
            if (!e.details().empty()) out += " [" + e.details() + "]";
            next = e.cause();
            if (!next) {
                if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
            }
        } catch (const std::system_error& e) {
            out += demangle(typeid(e).name()) + ": " + e.what() + " [" + e.code().category().name() + ":" +
                   std::to_string(e.code().value()) + "]";
            if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
        } catch (const std::exception& e) {
            out += demangle(typeid(e).name()) + ": " + e.what();
            if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
        } catch (...) {
            auto* type = abi::__cxa_current_exception_type();
            out += type ? demangle(type->name()) : std::string("неизвестное исключение");
        }
        current = next;
    }
    return out;
}

std::string message_of(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Неизвестная ошибка.";
    }
}

std::string details_of(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < MAX_CAUSE_DEPTH; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const Error& e) {
            if (!e.details().empty()) return e.details();
            current = e.cause();
        } catch (...) {
            return {};
        }
    }
    return {};
}

}  // namespace errors
