/*
 * Emits the code of the nlohmann::json templates the program shares: the value type, its iterator,
 * serializer, lexers and parsers, and the containers beneath it. Source files that see the
 * matching extern declarations link to these instead of compiling their own, so the two lists must
 * stay in step.
 */
#include "tarvel/utils/json.hpp"

// The one home of what json.hpp declares extern.
template class nlohmann::basic_json<>;
template class nlohmann::detail::iter_impl<const nlohmann::json>;
template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
template class nlohmann::detail::lexer<nlohmann::json, tarvel::json_instances::StringInput>;
template class nlohmann::detail::lexer<nlohmann::json, tarvel::json_instances::PointerInput>;
template class nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::StringInput>;
template class nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::PointerInput>;
// Instantiating a class doesn't instantiate its member templates, so each pair of input and SAX
// handler needs a line of its own.
template bool nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::StringInput>::sax_parse_internal(
    tarvel::json_instances::DomParser*);
template bool nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::StringInput>::sax_parse_internal(
    tarvel::json_instances::CallbackParser*);
template bool nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::PointerInput>::sax_parse_internal(
    tarvel::json_instances::DomParser*);
template bool nlohmann::detail::parser<nlohmann::json, tarvel::json_instances::PointerInput>::sax_parse_internal(
    tarvel::json_instances::CallbackParser*);
template class std::vector<nlohmann::json>;
// This is libstdc++'s internal tree under std::map; its arguments have to match those of object_t
// exactly.
template class std::_Rb_tree<std::string, nlohmann::json::object_t::value_type,
                              std::_Select1st<nlohmann::json::object_t::value_type>,
                              nlohmann::json::object_comparator_t, nlohmann::json::object_t::allocator_type>;
