// Printer records: creation (publication), withdrawal and lifetime.
#include <cstring>
#include <new>

#include "ippserver/ippserver-private.h"

namespace {

// Gives the job array its sort order: a negative result puts `a` first. For ids 5 and 3 it returns
// 3 - 5 = -2, so job 5 comes before job 3.
int compare_jobs(void *a, void *b, void *) {
  // Newest (highest id) first.
  int ia = static_cast<job_record *>(a)->id, ib = static_cast<job_record *>(b)->id;
  return ib - ia;
}

// "/ipp/print/Office" gives "Office". A path outside that prefix, or one shorter than it, comes
// back whole; the bare prefix gives an empty string.
std::string resource_name_of(const std::string &resource) {
  static const char prefix[] = "/ipp/print/";
  // The array's size counts the terminating zero, hence the - 1: 11 characters are compared and
  // cut off.
  if (resource.compare(0, sizeof(prefix) - 1, prefix) == 0)
    return resource.substr(sizeof(prefix) - 1);
  return resource;
}

// Takes a printer out of the network (under the server's lock, when it was
// listed there).
void withdraw_printer(dnsservice *printer) {
  // Marked before the DNS-SD withdrawal starts, so the flag is already set while that call runs.
  printer->withdrawn = 1;
  dnssd_withdraw_printer(printer);
}

// Lets a withdrawn printer go, once the server's lock is released: its jobs
// leave its list (each of them holds a reference to it), and its memory
// goes with the last reference.
void release_withdrawn(const std::vector<dnsservice *> &printers) {
  for (dnsservice *printer : printers) {
    // Jobs go first: as long as one is listed, its reference keeps the count above zero and the
    // release below could not free the printer.
    drop_printer_jobs(printer);
    dnsservice_release(printer);
  }
}

}  // namespace

// The caller must already hold a reference, or a lock that keeps the printer listed; a count that
// has reached zero cannot be revived. Relaxed order is enough because taking a reference publishes
// no data.
void dnsservice_retain(dnsservice *printer) {
  if (printer) printer->refs.fetch_add(1, std::memory_order_relaxed);
}

void dnsservice_release(dnsservice *printer) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference and
  // 2 means another holder remains. The acquire-release order makes what other threads wrote
  // before their own release visible to the thread that deletes.
  if (!printer || printer->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The job list is empty by now: every listed job holds a reference.
  cupsArrayDelete(printer->jobs);
  // The attribute set belongs to the printer, so nobody may use it without holding a reference.
  ippDelete(printer->attrs);
  delete printer;
}

// Returns a copy made under the lock, so the caller's string stays valid when the name changes
// afterwards.
std::string printer_dnssd_name(const dnsservice *printer) {
  std::lock_guard<std::mutex> guard(printer->name_lock);
  return printer->dnssd_name;
}

// Builds the record, announces it over DNS-SD and lists it last. Returns 1 when the printer is
// listed and 0 on failure, with whatever was made by then released again.
int register_dnsservice(server_record *server, const char *name, const char *uuid,
                        const char *resource, const char *location, const char *make,
                        const char *model, const char *icon, int color, int duplex, int trays,
                        const char *regtype, int paper_width, int paper_length,
                        const printer_facts &facts) {
  (void)icon;
  log_printf(M_INF, "register_dnsservice:%s, color:%d\n", name ? name : "(null)", color);
  if (!server) {
    log_printf(M_INF, "server == NULL\n");
    return 0;
  }
  dnsservice *printer = new (std::nothrow) dnsservice;
  if (!printer) {
    log_printf(M_INF, "Unable to allocate memory for job\n");
    return 0;
  }
  printer->server = server;
  printer->state_time = time(nullptr);
  printer->config_time = printer->state_time;
  // No free function is given, so deleting this array later leaves the job records alone.
  printer->jobs = cupsArrayNew3(compare_jobs, nullptr, nullptr, 0, nullptr, nullptr);
  printer->printer_name = name ? name : "";
  printer->dnssd_name = printer->printer_name;
  printer->uuid = uuid ? uuid : "";
  // `resource` is expected without a leading slash: "ipp/print/Office" is stored as
  // "/ipp/print/Office". The DNS-SD registration below gets the form without it.
  printer->resource = std::string("/") + (resource ? resource : "");
  printer->resource_name = resource_name_of(printer->resource);
  printer->facts = facts;
  log_printf(M_INF, "Get resource_name: %s -> %s\n", printer->resource.c_str(),
             printer->resource_name.c_str());

  char uri[1024];
  // The URI is percent-encoded, so a space in the path becomes %20 there, while printer->resource
  // keeps the plain space.
  httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr,
                  server->hostname.c_str(), server->port, printer->resource.c_str());
  printer->uri = uri;

  // These inputs borrow the strings of the server, the printer and the caller, so they are good
  // for this call and must not outlive it.
  printer_attr_inputs in;
  in.hostname = server->hostname.c_str();
  in.resource = printer->resource.c_str();
  in.name = printer->dnssd_name.c_str();
  in.uuid = printer->uuid.c_str();
  in.location = location ? location : "";
  in.make = make ? make : "";
  in.model = model ? model : "";
  in.formats = server->formats.c_str();
  in.ppm = 10;
  // A colour speed of 0 stands for a printer without colour; zero and negative `color` both lead
  // there.
  in.ppm_color = color > 0 ? 10 : 0;
  in.duplex = duplex;
  in.port = server->port;
  in.trays = trays;
  in.multiple_operation_timeout = server->multiple_operation_timeout;
  in.paper_width = paper_width;
  in.paper_length = paper_length;
  in.facts = &printer->facts;
  in.tls = server_tls_on(server);
  printer->multiple_operation_timeout = server->multiple_operation_timeout;
  printer->attrs = build_printer_attributes(in);

  if (!dnssd_register_printer(printer, resource ? resource : "", in.location, in.make, in.model,
                              color, duplex, regtype)) {
    // The printer is not in the server's list yet, so this needs no server lock.
    withdraw_printer(printer);
    release_withdrawn({printer});
    return 0;
  }

  if (!server->dnsservics) {
    log_printf(M_INF, "dnsservice == NULL\n");
    // The announcement has already been made by now, so it has to be taken back before the record
    // goes.
    withdraw_printer(printer);
    release_withdrawn({printer});
    return 0;
  }
  {
    // From here other threads can find the printer through the list, so its fields must be filled
    // in before this point.
    std::unique_lock<std::shared_mutex> guard(server->lock);
    cupsArrayAdd(server->dnsservics, printer);
  }
  server_wake(server);  // the loop watches the new printer's DNS-SD socket
  log_printf(M_INF, "finished registering the DNS-SD service\n");
  return 1;
}

// Returns 0 when printers are listed but none has this name. A missing argument or an empty list
// counts as nothing left to do and returns 1.
int remove_dnsservice_for_name(server_record *server, const char *name) {
  log_printf(M_INF, "remove_dnsservice_for_name:%s ==>\n", name ? name : "(null)");
  if (!server || !server->dnsservics || !name) return 1;

  std::vector<dnsservice *> removed;
  {
    std::unique_lock<std::shared_mutex> guard(server->lock);
    if (cupsArrayCount(server->dnsservics) == 0) return 1;
    // The walk does not stop at the first match: printers that share a name are all removed.
    for (auto *p = static_cast<dnsservice *>(cupsArrayFirst(server->dnsservics)); p;
         p = static_cast<dnsservice *>(cupsArrayNext(server->dnsservics))) {
      log_printf(M_INF, "dnsservice->printer_name:%s ==>\n", p->printer_name.c_str());
      if (p->printer_name == name) {
        log_printf(M_INF, "Remove this one ==> %s\n", name);
        cupsArrayRemove(server->dnsservics, p);  // the walk goes on at the next element
        withdraw_printer(p);
        // Collected for release after the lock's scope ends, because dropping jobs and freeing
        // printers is done without the server's lock.
        removed.push_back(p);
      }
    }
  }
  release_withdrawn(removed);
  if (removed.empty()) {
    log_printf(M_INF, "remove_dnsservice_for_name:%s ==> not found!\n", name);
    return 0;
  }
  server_wake(server);
  return 1;
}

// With several printers of the same name, one that is announced is enough for 1. Missing arguments
// give 0.
int printer_announced(server_record *server, const char *name) {
  if (!server || !server->dnsservics || !name) return 0;
  int announced = 0;
  std::unique_lock<std::shared_mutex> guard(server->lock);  // the walk moves the cursor
  for (auto *p = static_cast<dnsservice *>(cupsArrayFirst(server->dnsservics)); p;
       p = static_cast<dnsservice *>(cupsArrayNext(server->dnsservics)))
    if (p->printer_name == name && p->announced) announced = 1;
  return announced;
}

// Withdraws all listed printers and drops their jobs with them; the list itself stays and can be
// filled again.
void empty_jobs(server_record *server) {
  log_printf(M_INF, "empty_jobs==>\n");
  if (!server || !server->dnsservics) return;
  std::vector<dnsservice *> removed;
  {
    std::unique_lock<std::shared_mutex> guard(server->lock);
    // Takes the first element until none is left, so the loop does not depend on where a removal
    // leaves the cursor.
    while (auto *p = static_cast<dnsservice *>(cupsArrayFirst(server->dnsservics))) {
      cupsArrayRemove(server->dnsservics, p);
      withdraw_printer(p);
      removed.push_back(p);
    }
  }
  release_withdrawn(removed);
}
