#pragma once
// The command table: one row per page command, binding a typed body to its name, its mode and its
// parameters. A row is written as
//
//   table.add(command("settings_get", Mode::async, &store::settings_get,
//                     state<store::StoreHandle>("pool"), arg<std::string>("key")));
//
// where the body takes the parameters' values in order (a state object as `std::shared_ptr<T>` or
// `const T&`, an argument as its converted value) and returns `Result<T, E>` (or a plain value). Success is
// sent as JSON (`null` for none); a failure as its message text.
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "app/command_name.h"
#include "base/json.h"
#include "base/result.h"
#include "base/runtime.h"
#include "shell/app.h"
#include "shell/ipc.h"
#include "shell/state_registry.h"

namespace brimvale::app {

enum class Mode { sync, async };

enum class ParamKind {
    state,     // a shared object looked up by type; the name is its field name
    app,       // the application handle of the call; field name `app`
    argument,  // read from the arguments object under its camelCase key
    runtime,   // the async runtime, for bodies with blocking steps; not part of the page contract
    internal,  // a program-wide object kept in the registry (the live shortcuts); not part of the page contract
};

struct ParamDecl {
    ParamKind kind;
    std::string name;  // field name or argument key
    std::string type;  // state type name or argument type name
    friend bool operator==(const ParamDecl&, const ParamDecl&) = default;
};

struct CommandDecl {
    std::string name;
    Mode mode;
    std::vector<ParamDecl> params;
};

// What a handler sees of one call.
struct CallContext {
    const shell::StateRegistry& states;
    Runtime& runtime;
    const shell::InvokeRequest& request;
    const shell::AppHandle* app = nullptr;  // absent only where no shell runs
};

struct CommandRow {
    CommandDecl decl;
    // The body is a few statements on the store: an async call waits for its turn in the store's
    // own queue, holding no thread, and runs once the store has a connection for it.
    bool store_work = false;
    // Extracts the parameters, runs the body and replies; runs where the dispatcher puts it.
    std::function<void(const CallContext&, const shell::InvokeResolver&)> run;
};

class CommandTable {
public:
    // Adds a row. A name already in the table keeps its first row; `duplicates()` reports the rest.
    void add(CommandRow row);
    const CommandRow* find(std::string_view name) const;
    const std::vector<CommandRow>& rows() const { return m_rows; }
    std::vector<std::string> duplicates() const;

private:
    std::vector<CommandRow> m_rows;
    std::unordered_map<std::string, std::size_t> m_index;
};

// The unqualified name of a type, as the catalogue writes state types ("StoreHandle").
std::string short_type_name(const std::type_info& type);

// ---- parameter declarations ----

// A state object as a body receives it: a body may take `std::shared_ptr<T>` (to keep a share)
// or `const T&` / `T&` (to use it for the call).
template <class T>
class StateRef {
public:
    explicit StateRef(std::shared_ptr<T> value) : m_value(std::move(value)) {}
    template <class U>
        requires std::is_convertible_v<T*, U*>
    operator std::shared_ptr<U>() const { return m_value; }
    operator T&() const { return *m_value; }

private:
    std::shared_ptr<T> m_value;
};

template <class T>
struct StateParam {
    using value_type = StateRef<T>;
    std::string_view field;
    ParamKind kind = ParamKind::state;

    ParamDecl decl() const { return {kind, std::string(field), short_type_name(typeid(T))}; }
    Result<value_type> extract(const CallContext& call) const {
        auto value = call.states.template try_state<T>();
        if (!value) return fail(state_missing_text(call.request.cmd, field));
        return StateRef<T>(std::move(value));
    }
};

// The application handle of the call; a body takes it as `shell::AppHandle`.
struct AppParam {
    using value_type = shell::AppHandle;

    ParamDecl decl() const { return {ParamKind::app, "app", "AppHandle"}; }
    Result<value_type> extract(const CallContext& call) const {
        if (!call.app) return fail(state_missing_text(call.request.cmd, "app"));
        return *call.app;
    }
};

struct RuntimeParam {
    using value_type = std::reference_wrapper<Runtime>;

    ParamDecl decl() const { return {ParamKind::runtime, "runtime", "Runtime"}; }
    Result<value_type> extract(const CallContext& call) const { return std::ref(call.runtime); }
};

// A converter that must refuse a member given twice is also handed the pointers, within the
// argument's value, of the members the call repeated.
template <class T>
concept reads_repeated_members = requires(const json& v, const std::vector<std::string>& repeated) {
    ArgConvert<T>::from_json(v, repeated);
};

template <class T>
struct ArgParam {
    using value_type = T;
    std::string_view key;

    ParamDecl decl() const { return {ParamKind::argument, std::string(key), ArgConvert<T>::type_name()}; }
    Result<value_type> extract(const CallContext& call) const {
        const auto& cmd = call.request.cmd;
        const auto* args = std::get_if<nlohmann::json>(&call.request.body);
        if (!args) return fail(bytes_payload_text(cmd, key));
        // A value that is not an object has no keys.
        auto found = args->is_object() ? args->find(key) : args->end();
        if (!args->is_object() || found == args->end()) {
            if constexpr (is_optional_arg<T>) return T{};
            else return fail(missing_key_text(cmd, key));
        }
        auto value = [&] {
            if constexpr (reads_repeated_members<T>) return ArgConvert<T>::from_json(*found, repeated_under(call.request));
            else return ArgConvert<T>::from_json(*found);
        }();
        if (!value) return fail(invalid_value_text(cmd, key, value.error()));
        return value;
    }

private:
    // The repeated members inside this argument, as pointers within its value.
    std::vector<std::string> repeated_under(const shell::InvokeRequest& request) const {
        std::vector<std::string> out;
        const std::string prefix = (json::json_pointer() / std::string(key)).to_string();
        for (const auto& pointer : request.repeated_members)
            if (pointer.starts_with(prefix) && pointer.size() > prefix.size() && pointer[prefix.size()] == '/')
                out.push_back(pointer.substr(prefix.size()));
        return out;
    }
};

template <class T>
StateParam<T> state(std::string_view field) { return {field}; }
// A registry object the body needs that the page contract does not list.
template <class T>
StateParam<T> internal_state(std::string_view field) { return {field, ParamKind::internal}; }
inline AppParam app_handle() { return {}; }
inline RuntimeParam runtime() { return {}; }
template <class T>
ArgParam<T> arg(std::string_view key) { return {key}; }

// ---- replies ----

namespace detail {

template <class T>
inline constexpr bool is_result = false;
template <class T, class E>
inline constexpr bool is_result<std::expected<T, E>> = true;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class E>
std::string error_text(E&& error) {
    using D = std::decay_t<E>;
    if constexpr (std::is_constructible_v<std::string, D>) return std::string(std::forward<E>(error));
    else if constexpr (requires(const D& e) { { e.text() } -> std::convertible_to<std::string>; }) return std::string(error.text());
    else if constexpr (requires(const D& e) { { e.message() } -> std::convertible_to<std::string>; }) return std::string(error.message());
    else if constexpr (requires(const D& e) { { e.message } -> std::convertible_to<std::string>; }) return std::string(error.message);
    else return to_string(std::forward<E>(error));  // the domain's own conversion, found by ADL
}

template <class T>
nlohmann::ordered_json to_reply(const T& value) {
    if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
    else if constexpr (std::is_same_v<T, float>) return f32_json(value);  // 0.1f is sent as 0.1
    else if constexpr (is_optional<T>) return value ? to_reply(*value) : nlohmann::ordered_json(nullptr);
    else {
        // Enumerations travel as their snake_case texts and records keep their members' order: the
        // domain gives the conversion to ordered JSON (a sorted one would reorder the members).
        static_assert(!std::is_enum_v<T> || requires(nlohmann::ordered_json& j, const T& v) { to_json(j, v); },
                      "an enumeration needs its own to_json");
        static_assert(std::is_constructible_v<nlohmann::ordered_json, const T&>,
                      "a reply type needs a to_json for nlohmann::ordered_json");
        return nlohmann::ordered_json(value);
    }
}

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

// A record that writes its own compact text, `append_json(std::string&, const T&)` found beside it,
// with the same bytes its tree would be written as. Lists of such records are answered as text.
template <class T>
concept writes_own_json = requires(std::string& out, const T& value) { append_json(out, value); };

template <class T>
std::string list_json_text(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        append_json(out, items[i]);
        // The first record gives the size to expect, so the text grows once rather than by doubling;
        // the room left over takes the reply message put around it.
        if (i == 0) out.reserve(out.size() * items.size() + out.size() * items.size() / 4 + 64);
    }
    out += ']';
    return out;
}

// A list of records that write their own text goes out as that text; anything else as its tree.
template <class T>
shell::ReplyValue reply_value(const T& value) {
    if constexpr (is_vector<T>) {
        if constexpr (writes_own_json<typename T::value_type>) return shell::JsonText(list_json_text(value));
    }
    return to_reply(value);
}

template <class T>
void resolve_with(const shell::InvokeResolver& reply, const T& value) {
    std::optional<shell::ReplyValue> out;
    try {
        out = reply_value(value);
    } catch (const std::exception& e) {
        reply.reject(e.what());
        return;
    }
    std::visit([&](auto& v) { reply.resolve(std::move(v)); }, *out);
}

template <class R>
void answer(const shell::InvokeResolver& reply, R&& result) {
    using D = std::decay_t<R>;
    if constexpr (is_result<D>) {
        if (!result) {
            reply.reject(error_text(std::move(result).error()));
        } else if constexpr (std::is_void_v<typename D::value_type>) {
            reply.resolve(nullptr);
        } else {
            resolve_with(reply, *result);
        }
    } else {
        resolve_with(reply, result);
    }
}

}  // namespace detail

// Binds `body` to a row. Parameters are extracted in order; the first failure answers the call and
// the body does not run. `name` must be in the catalogue (checked while compiling).
template <class F, class... P>
CommandRow command(CommandName name, Mode mode, F body, P... params) {
    CommandRow row;
    row.decl = CommandDecl{std::string(name.text()), mode, {params.decl()...}};
    row.run = [body = std::move(body), params = std::make_tuple(std::move(params)...)](
                  const CallContext& call, const shell::InvokeResolver& reply) {
        std::tuple<std::optional<typename P::value_type>...> values;
        std::string refusal;
        const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
            [[maybe_unused]] auto take = [&](auto& param, auto& slot) {
                auto value = param.extract(call);
                if (!value) {
                    refusal = std::move(value).error();
                    return false;
                }
                slot.emplace(std::move(*value));
                return true;
            };
            return (take(std::get<I>(params), std::get<I>(values)) && ...);
        }(std::index_sequence_for<P...>{});
        if (!complete) {
            reply.reject(std::move(refusal));
            return;
        }
        std::apply(
            [&](auto&... slot) {
                using R = std::invoke_result_t<const F&, typename P::value_type...>;
                if constexpr (std::is_void_v<R>) {
                    std::invoke(body, std::move(*slot)...);
                    reply.resolve(nullptr);
                } else {
                    detail::answer(reply, std::invoke(body, std::move(*slot)...));
                }
            },
            values);
    };
    return row;
}

// The row of a body that is a few statements on the store (see `CommandRow::store_work`).
inline CommandRow store_work(CommandRow row) {
    row.store_work = true;
    return row;
}

}  // namespace brimvale::app
