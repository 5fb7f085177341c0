#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace qvrn {

// Why a task run off the GUI thread failed: the exception's text for the user, and the
// exception itself for a view that must branch on its type.
struct TaskError {
    std::string message;
    std::exception_ptr exception;

    // The exception as `E` when it is one (a copy), else nothing.
    template <class E>
    std::optional<E> as() const {
        if (!exception) return std::nullopt;
        try {
            std::rethrow_exception(exception);
        } catch (const E& error) {
            return error;
        } catch (...) {
            return std::nullopt;
        }
    }

    // The error of the exception being handled; call from inside a catch block.
    static TaskError current();
};

// What a task gave: its value, or the error it threw.
template <class T>
class TaskResult {
public:
    TaskResult() = default;
    static TaskResult success(T value) {
        TaskResult result;
        result.value_ = std::move(value);
        return result;
    }
    static TaskResult failure(TaskError error) {
        TaskResult result;
        result.error_ = std::move(error);
        return result;
    }

    bool ok() const { return !error_.has_value(); }
    const T& value() const { return *value_; }
    T& value() { return *value_; }
    const std::optional<TaskError>& error() const { return error_; }

private:
    std::optional<T> value_;
    std::optional<TaskError> error_;
};

// A task that gives nothing.
template <>
class TaskResult<void> {
public:
    static TaskResult success() { return {}; }
    static TaskResult failure(TaskError error) {
        TaskResult result;
        result.error_ = std::move(error);
        return result;
    }
    bool ok() const { return !error_.has_value(); }
    const std::optional<TaskError>& error() const { return error_; }

private:
    std::optional<TaskError> error_;
};

inline TaskError TaskError::current() {
    TaskError error{"", std::current_exception()};
    try {
        throw;
    } catch (const std::exception& exception) {
        error.message = exception.what();
    } catch (...) {
        error.message = "Unknown error";
    }
    return error;
}

}  // namespace qvrn
