/*
 * Declares two functions that each turn one branch into a string.
 */
#pragma once
#include <string>

#include "store.hpp"

namespace tarvel::crdt::detail {

std::string text_plain(const Branch* b);
std::string text_xml(const Branch* b);

}  // namespace tarvel::crdt::detail
