#pragma once

// The roles the views read from the state object's list models.

#include "app/qml/record_list_model.h"
#include "model/faces.h"
#include "model/records.h"
#include "store/store_records.h"

namespace tavik::ListRoles {

std::vector<RecordListModel<LibraryItem>::Role> libraryItem();
std::vector<RecordListModel<DuplicateGroup>::Role> duplicateGroup();
std::vector<RecordListModel<Person>::Role> person();

} // namespace tavik::ListRoles
