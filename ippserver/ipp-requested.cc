// The set of attribute names a request asks for, with the group names
// ("job-template", "printer-description", ...) expanded to their members.
#include <cstdlib>
#include <cstring>

#include "ippserver/ippserver-private.h"

namespace {

// Turns a request's "requested-attributes" values into a sorted set of names that can be searched.
// requested_attribute_set looks each value up in kGroups: a group name is replaced by its members,
// and other names go in as they stand. Both paths end in add_name, which keeps the set free of
// duplicates. The set relies on compare_names for its order and on copy_name and free_name to own
// its strings. A null result means there is no filter, not that nothing was asked for.
struct attribute_group {
  const char *name;
  // An initializer_list only refers to its elements. In kGroups the arrays behind it live as long
  // as the table; a list assigned from a temporary one would dangle.
  std::initializer_list<const char *> members;
};

// Groups may overlap: "color-supported" stands under both "job-template" and
// "printer-description". The order of members is free, since the set sorts them, but a group name
// may appear only once, as the lookup keeps the last match.
const attribute_group kGroups[] = {
    {"job-template",
     {"copies", "copies-default", "copies-supported", "color-supported", "finishings",
      "finishings-default", "finishings-supported", "job-hold-until", "job-hold-until-default",
      "job-hold-until-supported", "job-priority", "job-priority-default",
      "job-priority-supported", "job-sheets", "job-sheets-default", "job-sheets-supported",
      "media", "media-col", "media-col-default", "media-col-supported", "media-default",
      "media-source-supported", "media-supported", "media-type-supported",
      "multiple-document-handling", "multiple-document-handling-default",
      "multiple-document-handling-supported", "number-up", "number-up-default",
      "number-up-supported", "orientation-requested", "orientation-requested-default",
      "orientation-requested-supported", "output-mode", "output-mode-default",
      "output-mode-supported", "page-ranges", "page-ranges-supported", "printer-resolution",
      "printer-resolution-default", "printer-resolution-supported", "print-quality",
      "print-quality-default", "print-quality-supported", "sides", "sides-default",
      "sides-supported"}},
    {"job-description",
     {"date-time-at-completed", "date-time-at-creation", "date-time-at-processing",
      "job-detailed-status-message", "job-document-access-errors", "job-id", "job-impressions",
      "job-impressions-completed", "job-k-octets", "job-k-octets-processed", "job-media-sheets",
      "job-media-sheets-completed", "job-message-from-operator", "job-more-info", "job-name",
      "job-originating-user-name", "job-printer-up-time", "job-printer-uri", "job-state",
      "job-state-message", "job-state-reasons", "job-uri", "number-of-documents",
      "number-of-intervening-jobs", "output-device-assigned", "time-at-completed",
      "time-at-creation", "time-at-processing"}},
    {"printer-description",
     {"charset-configured", "charset-supported", "color-supported", "compression-supported",
      "document-format-default", "document-format-supported",
      "generated-natural-language-supported", "ipp-versions-supported",
      "job-impressions-supported", "job-k-octets-supported", "job-media-sheets-supported",
      "multiple-document-jobs-supported", "multiple-operation-time-out",
      "natural-language-configured", "notify-attributes-supported",
      "notify-lease-duration-default", "notify-lease-duration-supported",
      "notify-max-events-supported", "notify-events-default", "notify-events-supported",
      "notify-pull-method-supported", "notify-schemes-supported", "operations-supported",
      "output-mode-supported", "sides-supported", "pages-per-minute", "pages-per-minute-color",
      "pdl-override-supported", "printer-alert", "printer-alert-description",
      "printer-current-time", "printer-driver-installer", "printer-info",
      "printer-is-accepting-jobs", "printer-location", "printer-make-and-model",
      "printer-message-from-operator", "printer-more-info", "printer-more-info-manufacturer",
      "printer-name", "printer-state", "printer-state-message", "printer-state-reasons",
      "printer-up-time", "printer-uri-supported", "queued-job-count",
      "reference-uri-schemes-supported", "uri-authentication-supported",
      "uri-security-supported"}},
    {"printer-defaults",
     {"copies-default", "output-mode-supported", "print-color-mode-default",
      "document-format-default", "finishings-default", "job-hold-until-default",
      "job-priority-default", "job-sheets-default", "media-default", "media-col-default",
      "number-up-default", "orientation-requested-default", "sides-default"}},
    {"subscription-template",
     {"notify-attributes", "notify-charset", "notify-events", "notify-lease-duration",
      "notify-natural-language", "notify-pull-method", "notify-recipient-uri",
      "notify-time-interval", "notify-user-data"}},
};

// Runs for each name added to the set; strdup allocates with malloc, so free_name must release
// with free, not delete.
void *copy_name(void *name, void *) { return strdup(static_cast<const char *>(name)); }
void free_name(void *name, void *) { free(name); }

// A CUPS array accepts equal elements, so the search comes first. The casts only satisfy the void
// * parameters; comparing and copying leave the name unchanged.
void add_name(cups_array_t *set, const char *name) {
  if (!cupsArrayFind(set, const_cast<char *>(name))) cupsArrayAdd(set, const_cast<char *>(name));
}

}  // namespace

// Compares bytes, so case matters. Searches depend on the same order the set was built with.
int compare_names(void *a, void *b, void *) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// The caller owns a non-null set and frees it with cupsArrayDelete. Searching it moves the array's
// cursor, so threads must not share one without a lock.
cups_array_t *requested_attribute_set(client_record *client) {
  ipp_attribute_t *requested =
      ippFindAttribute(client->request, "requested-attributes", IPP_TAG_KEYWORD);
  // Also taken when the attribute is present with a value type other than keyword, because the
  // search asks for that type.
  if (!requested) return nullptr;
  // "all" anywhere in the list asks for everything, whatever else is named
  // beside it (CUPS asks for "all,media-col-database").
  for (int i = 0, n = ippGetCount(requested); i < n; i++) {
    const char *value = ippGetString(requested, i, nullptr);
    if (value && !strcmp(value, "all")) return nullptr;
  }

  // The names are copied: the set may outlive the request.
  cups_array_t *set = cupsArrayNew3(compare_names, nullptr, nullptr, 0, copy_name, free_name);
  for (int i = 0, n = ippGetCount(requested); i < n; i++) {
    const char *value = ippGetString(requested, i, nullptr);
    // Neither strcmp nor strdup accepts null. If every value is skipped, the result is an empty
    // set, which differs from null.
    if (!value) continue;
    const attribute_group *group = nullptr;
    for (const auto &g : kGroups)
      if (!strcmp(value, g.name)) group = &g;
    if (!group) {
      // Unknown names are kept without complaint, so "media-col-database" goes in as itself.
      add_name(set, value);
      continue;
    }
    // Expands one level only, and the group's own name is not added. Asking for "copies-default"
    // and "printer-defaults" gives 13 names, not 14, as the first is also a member of the group.
    for (const char *member : group->members) add_name(set, member);
  }
  return set;
}
