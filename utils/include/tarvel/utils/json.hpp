#pragma once
// The JSON library, as every unit of the project includes it. Most units name its value type,
// and each would otherwise compile its own copy of the parser, the serializer and the value's
// members (at the sanitizer tree's -O2, a sixth of a library unit's compile): these are
// compiled once, in json.cpp, and only inlined elsewhere.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvel::json_instances {
// The inputs the parser is instantiated for: a std::string and a pointer range (string_view, char*).
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using PointerInput = nlohmann::detail::iterator_input_adapter<const char*>;
using DomParser = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
using CallbackParser = nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
}  // namespace tarvel::json_instances

extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::iter_impl<const nlohmann::json>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
extern template class nlohmann::detail::lexer<nlohmann::json, tarvel::json_instances::StringInput>;
extern template class nlohmann::detail::lexer<nlohmann::json, tarvel::json_instances::PointerInput>;
extern template class nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::StringInput>;
extern template class nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::PointerInput>;
extern template bool nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::StringInput>::sax_parse_internal(
    tarvel::json_instances::DomParser*);
extern template bool nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::StringInput>::sax_parse_internal(
    tarvel::json_instances::CallbackParser*);
extern template bool nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::PointerInput>::sax_parse_internal(
    tarvel::json_instances::DomParser*);
extern template bool nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::PointerInput>::sax_parse_internal(
    tarvel::json_instances::CallbackParser*);
extern template class std::vector<nlohmann::json>;
extern template class std::_Rb_tree<std::string, nlohmann::json::object_t::value_type,
                              std::_Select1st<nlohmann::json::object_t::value_type>,
                              nlohmann::json::object_comparator_t, nlohmann::json::object_t::allocator_type>;
