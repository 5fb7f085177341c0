#pragma once

#include "platform/Paths.h"
#include "site/CertificateGenerator.h"
#include "site/ContainerInfo.h"
#include "site/DockerCLI.h"
#include "site/PortAllocator.h"
#include "site/Site.h"
#include "site/SiteLifecycleError.h"
#include "site/SiteStatus.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// Creates, starts, stops, deletes and inspects local sites. It keeps no site records: the
// caller stores the Site that createSite returns. A site's folder is <sites root>/<slug> and
// its compose project "qvrn-<slug>". Stateless beyond its fixed collaborators, so calls from
// several threads may run at once.
class SiteLifecycle {
public:
    explicit SiteLifecycle(DockerCLI& docker = DockerCLI::shared(), Paths paths = Paths::current());
    virtual ~SiteLifecycle() = default;

    // Names a file in a site folder while a creation fills it: a folder that still holds it
    // was left by a run that ended during the creation.
    static constexpr std::string_view creationMarkerName = "qvrn-site-creation";

    // Ports, site folder with the creation marker, certificate, docker-compose.yml (0600),
    // nginx.conf for nginx sites, the must-use plugin, then `compose up`; the marker goes
    // last. A failure after the folder was made undoes this call's work (containers and
    // folder) before the error is rethrown, so a retry with the same name works. A requested
    // `stop` ends `compose up` early and so undoes the creation the same way. Throws
    // SiteLifecycleError, DockerError, CertificateError or the file system's error.
    virtual Site createSite(const std::string& name, PHPVersion phpVersion, WebServer webServer,
                            const PortAllocator::PortSet& usedPorts, std::stop_token stop = {});
    // The same with ports the caller already chose (see allocatePorts): callers that run
    // several creations at once pick and hold each one's ports before it starts.
    virtual Site createSiteOnPorts(const std::string& name, PHPVersion phpVersion, WebServer webServer,
                                   const PortAllocator::Ports& ports, std::stop_token stop = {});
    // Free ports outside `usedPorts`, probed as createSite probes them. Throws portsUnavailable.
    PortAllocator::Ports allocatePorts(const PortAllocator::PortSet& usedPorts) const;

    // Rewrites the must-use plugin (failures ignored), then `compose up`.
    virtual void startSite(const Site& site);
    virtual void stopSite(const Site& site);
    // Removes the containers and the database volume; with `deleteFiles` also the site folder.
    // A failed compose command leaves the folder; a folder that cannot be removed completely
    // throws fileRemovalFailed. A site whose folder is already gone is still taken down by
    // its project name.
    virtual void deleteSite(const Site& site, bool deleteFiles);
    // Takes down what a creation that never finished left in <sites root>/<slug>: its
    // containers and database volume, then the folder. Refuses a slug that names no folder of
    // the sites root (siteNotFound) and a folder that holds no creation marker (notUnfinished),
    // so a kept site's files are never taken for one.
    virtual void removeUnfinishedSite(const std::string& slug);

    // A `ps` that fails tells nothing of the containers, so it throws DockerError and the
    // caller keeps what it knew; without Docker installed a site is stopped, and a site whose
    // folder is not ours is in error.
    virtual SiteStatus status(const Site& site);
    // Never throws: a failing Docker layer gives an empty list.
    virtual std::vector<ContainerInfo> containers(const Site& site);

    // Writes wordpress/wp-content/mu-plugins/qvrn-flexible-ssl.php below the site folder.
    static void installFlexibleSSLPlugin(const std::filesystem::path& sitePath);

    // The plugin that lets one site answer on its HTTP and its HTTPS port without redirects.
    static const std::string_view flexibleSSLPlugin;

    std::filesystem::path siteFolder(const Site& site) const;

    // Tests point these at scripted programs.
    void setOpensslPath(std::string path) { openssl_ = std::move(path); }
    void setPortProbe(PortAllocator::Probe probe) { portProbe_ = std::move(probe); }

private:
    void removeSiteFolder(const std::filesystem::path& folder) const;
    void writeSiteFiles(const Site& site, const std::filesystem::path& folder) const;

    DockerCLI& docker_;
    Paths paths_;
    std::string openssl_ = CertificateGenerator::systemOpenssl;
    PortAllocator::Probe portProbe_ = PortAllocator::isPortAvailable;
};

}  // namespace qvrn
