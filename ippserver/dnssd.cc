// A printer's DNS-SD registration: TXT record, service registration on the
// printer's own connection, the registration reply and withdrawal.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dnssd/dnssd-binding.h"
#include "ippserver/ippserver-private.h"

namespace {

std::string joined(const std::vector<std::string> &values) {
  std::string text;
  for (const std::string &value : values) text += (text.empty() ? "" : ",") + value;
  return text;
}

// Sets one key; values longer than 255 bytes are cut, a key that cannot be
// set is left out.
void txt_set(TXTRecordRef *txt, const char *key, const std::string &value) {
  size_t len = value.size() > 255 ? 255 : value.size();
  txt_record_set_value(txt, key, static_cast<uint8_t>(len), value.data());
}

void build_txt_record(dnsservice *printer, const char *resource, const char *location,
                      const char *make, const char *model, int color, int duplex) {
  server_record *server = printer->server;
  TXTRecordRef *txt = &printer->txt;
  txt_record_create(txt, 1024, nullptr);
  printer->txt_created = true;
  txt_set(txt, "txtvers", "1");
  txt_set(txt, "qtotal", "1");
  txt_set(txt, "rp", resource);
  const std::string make_and_model = make_and_model_of(make, model);
  txt_set(txt, "ty", make_and_model);
  txt_set(txt, "adminurl",
          "http://" + server->hostname + ":" + std::to_string(server->port) + "/" + resource);
  txt_set(txt, "note", location);
  txt_set(txt, "priority", "30");
  txt_set(txt, "product", "(" + make_and_model + ")");
  txt_set(txt, "pdl", server->formats);
  const printer_facts &facts = printer->facts;
  const bool copies = facts.copies_max > 1;
  txt_set(txt, "URF", joined(urf_supported(color != 0, duplex != 0, facts.copies_max)));
  txt_set(txt, "UUID", printer->uuid);
  txt_set(txt, "printer-state", "3");
  // No "printer-type": CUPS clients take a printer that announces one for a
  // CUPS server's queue, and cups-browsed set to make IPP printer queues
  // then leaves it out.
  if (server_tls_on(server)) txt_set(txt, "TLS", "1.2");  // only what the port really speaks
  txt_set(txt, "PaperMax", paper_max(facts.media));
  txt_set(txt, "kind", "document,envelope,photo");
  txt_set(txt, "Color", color ? "T" : "F");
  txt_set(txt, "Duplex", duplex ? "T" : "F");
  txt_set(txt, "Binary", "T");
  txt_set(txt, "Copies", copies ? "T" : "F");
  txt_set(txt, "Fax", "F");
  txt_set(txt, "Scan", "F");
  txt_set(txt, "usb_MFG", make);
  txt_set(txt, "usb_MDL", model);
}

// "_ipp._tcp,_universal" -> "_ipps._tcp,_universal": the secure service
// with the same subtypes.
std::string secure_regtype(const char *regtype) {
  std::string all = regtype ? regtype : "_ipp._tcp";
  size_t comma = all.find(',');
  return "_ipps._tcp" + (comma == std::string::npos ? std::string() : all.substr(comma));
}

void dnssd_tls_callback(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char *name,
                        const char *regtype, const char *, void *) {
  if (error)
    log_printf(M_ERROR, "DNSServiceRegister for %s failed with error %d.\n", regtype ? regtype : "(null)",
               error);
  else
    log_printf(M_INF, "Now using DNS-SD service name \"%s\" for %s.\n", name ? name : "(null)",
               regtype ? regtype : "(null)");
}

// Registers (again) the printer's "_ipps._tcp" service under `name`, on
// the printer's connection; the one before is withdrawn first.
bool register_secure(dnsservice *printer, const std::string &name) {
  if (printer->reg_tls) dnssd_ref_deallocate(printer->reg_tls);
  printer->reg_tls = printer->conn;
  DNSServiceErrorType error = dnssd_register(
      &printer->reg_tls, kDNSServiceFlagsShareConnection, 0, name.c_str(), printer->regtype_tls.c_str(), nullptr,
      nullptr, htons(static_cast<uint16_t>(printer->server->port)), txt_record_get_length(&printer->txt),
      txt_record_get_bytes_ptr(&printer->txt), dnssd_tls_callback, printer);
  if (error == kDNSServiceErr_NoError) return true;
  printer->reg_tls = nullptr;
  log_printf(M_ERROR, "Unable to register \"%s.%s\": %d\n", name.c_str(), printer->regtype_tls.c_str(), error);
  return false;
}

}  // namespace

int dnssd_register_printer(dnsservice *printer, const char *resource, const char *location,
                           const char *make, const char *model, int color, int duplex,
                           const char *regtype) {
  build_txt_record(printer, resource, location, make, model, color, duplex);

  DNSServiceErrorType error = dnssd_create_connection(&printer->conn);
  if (error != kDNSServiceErr_NoError) {
    printer->conn = nullptr;
    log_printf(M_INF, "Unable to create mDNSResponder connection: %d\n", error);
    return 0;
  }
  std::string name = printer_dnssd_name(printer);
  log_printf(M_INF, "printer->dnssd_name:%s\n", name.c_str());

  printer->reg = printer->conn;  // shared-connection form: the registration lives on it
  error = dnssd_register(&printer->reg, kDNSServiceFlagsShareConnection, 0, name.c_str(),
                         regtype, nullptr, nullptr,
                         htons(static_cast<uint16_t>(printer->server->port)),
                         txt_record_get_length(&printer->txt),
                         txt_record_get_bytes_ptr(&printer->txt), dnssd_callback, printer);
  if (error != kDNSServiceErr_NoError) {
    printer->reg = nullptr;
    log_printf(M_INF, "Unable to register \"%s.%s\": %d\n", name.c_str(),
               regtype ? regtype : "(null)", error);
    return 0;
  }
  if (server_tls_on(printer->server)) {
    printer->regtype_tls = secure_regtype(regtype);
    if (!register_secure(printer, name)) return 0;
  }
  printer->announced = 1;
  return 1;
}

void dnssd_withdraw_printer(dnsservice *printer) {
  for (DNSServiceRef *ref : {&printer->ref3, &printer->ref4, &printer->reg_tls, &printer->reg, &printer->conn}) {
    if (*ref) dnssd_ref_deallocate(*ref);
    *ref = nullptr;
  }
  if (printer->txt_created) txt_record_deallocate(&printer->txt);
  printer->txt_created = false;
}

void dnssd_callback(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error,
                    const char *name, const char *regtype, const char *domain, void *context) {
  (void)ref;
  (void)flags;
  auto *printer = static_cast<dnsservice *>(context);
  std::string current = printer_dnssd_name(printer);
  log_printf(M_INF, "dnssd_callback\n");
  log_printf(M_INF, "name:%s\n", name ? name : "(null)");
  log_printf(M_INF, "regtype:%s\n", regtype ? regtype : "(null)");
  log_printf(M_INF, "domain:%s\n", domain ? domain : "(null)");
  log_printf(M_INF, "printer->dnssd_name:%s\n", current.c_str());

  // The library reports each change: an error when the service is gone
  // (the daemon went away), no error once it is announced again.
  printer->announced = error ? 0 : 1;
  if (error) {
    log_printf(M_ERROR, "DNSServiceRegister for %s failed with error %d.\n",
               regtype ? regtype : "(null)", error);
  } else if (name && strcasecmp(name, current.c_str()) != 0) {
    log_printf(M_ERROR, "Now change to using DNS-SD service name \"%s\".\n", name);
    {
      std::lock_guard<std::mutex> guard(printer->name_lock);
      printer->dnssd_name = name;
    }
    // The secure service goes by the same name, so that clients see one printer.
    if (printer->reg_tls) register_secure(printer, name);
  } else {
    log_printf(M_INF, "Now using DNS-SD service name \"%s\".\n", name ? name : "(null)");
  }
}
