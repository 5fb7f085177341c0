#include "site/SiteLifecycle.h"

#include "platform/AtomicFile.h"
#include "site/ComposeTemplateBuilder.h"

#include <system_error>

namespace qvrn {
namespace {

namespace fs = std::filesystem;

std::string projectOf(const Site& site) { return site.composeProjectName(); }

// An error's text as one sentence: without the line feeds a command's output ends with.
std::string sentenceOf(const std::exception& error) {
    std::string text = error.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty() && text.back() != '.') text.push_back('.');
    return text;
}

}  // namespace

const std::string_view SiteLifecycle::flexibleSSLPlugin = R"php(<?php
/**
 * Plugin Name: QVRN Flexible SSL
 * Description: Allow WordPress to serve on both HTTP and HTTPS locally.
 */
if ( ! defined( 'ABSPATH' ) ) exit;

// Detect the scheme from the actual request and set WP_HOME / WP_SITEURL
// dynamically so WordPress doesn't redirect between http and https.
add_action( 'muplugins_loaded', function() {
    if ( defined( 'WP_HOME' ) ) return;

    $scheme = ( ! empty( $_SERVER['HTTPS'] ) && $_SERVER['HTTPS'] !== 'off' ) ? 'https' : 'http';
    $port   = ! empty( $_SERVER['SERVER_PORT'] ) ? (int) $_SERVER['SERVER_PORT'] : 80;
    $host   = ! empty( $_SERVER['HTTP_HOST'] ) ? $_SERVER['HTTP_HOST'] : 'localhost';

    // HTTP_HOST already includes the port if non-standard.
    $base = $scheme . '://' . $host;

    define( 'WP_HOME', $base );
    define( 'WP_SITEURL', $base );
});)php";

SiteLifecycle::SiteLifecycle(DockerCLI& docker, Paths paths) : docker_(docker), paths_(std::move(paths)) {}

fs::path SiteLifecycle::siteFolder(const Site& site) const {
    // The slug is the folder's only name part: anything else could point outside the root.
    if (!Site::isValidSlug(site.slug)) {
        throw SiteLifecycleError::siteNotFound();
    }
    return paths_.sitesRoot() / site.slug;
}

// ---- creation

PortAllocator::Ports SiteLifecycle::allocatePorts(const PortAllocator::PortSet& usedPorts) const {
    auto ports = PortAllocator::allocatePorts(usedPorts, portProbe_);
    if (!ports) {
        throw SiteLifecycleError::portsUnavailable();
    }
    return *ports;
}

Site SiteLifecycle::createSite(const std::string& name, PHPVersion phpVersion, WebServer webServer,
                               const PortAllocator::PortSet& usedPorts, std::stop_token stop) {
    return createSiteOnPorts(name, phpVersion, webServer, allocatePorts(usedPorts), std::move(stop));
}

Site SiteLifecycle::createSiteOnPorts(const std::string& name, PHPVersion phpVersion, WebServer webServer,
                                      const PortAllocator::Ports& ports, std::stop_token stop) {
    Site site = Site::make(name, phpVersion, webServer, ports.http, ports.https, ports.mysql);
    docker_.checkDocker();

    const fs::path folder = siteFolder(site);
    std::error_code error;
    if (fs::exists(fs::symlink_status(folder, error))) {
        throw SiteLifecycleError::siteAlreadyExists(name);
    }
    fs::create_directories(paths_.sitesRoot(), error);
    // create_directory reports an existing folder instead of accepting it, so two creations
    // of one slug at once cannot both go on.
    bool created = !error && fs::create_directory(folder, error);
    if (error) {
        throw SiteLifecycleError::directoryCreationFailed(folder.string());
    }
    if (!created) {
        throw SiteLifecycleError::siteAlreadyExists(name);
    }

    bool upStarted = false;
    try {
        writeFileAtomically(folder / creationMarkerName, site.name + "\n", 0644);
        writeSiteFiles(site, folder);
        upStarted = true;
        docker_.composeUp(folder.string(), projectOf(site), stop);
    } catch (const std::exception& failure) {
        if (upStarted) {
            try {
                docker_.composeDestroy(folder.string(), projectOf(site));
            } catch (const std::exception& undo) {
                // A database volume may be left; the compose file is the only record of its
                // passwords, so the folder stays and a retry is refused until it is dealt with.
                throw SiteLifecycleError::creationUndoIncomplete(
                    folder.string(), "Creating it failed: " + sentenceOf(failure) +
                                         " Removing its containers failed: " + sentenceOf(undo));
            }
        }
        try {
            removeSiteFolder(folder);
        } catch (const SiteLifecycleError&) {
            // The original failure is the one worth reporting; a retry will report the folder.
        }
        throw;
    }
    // A marker that cannot go is reported as a leftover at the next start: a question, no harm.
    fs::remove(folder / creationMarkerName, error);
    return site;
}

void SiteLifecycle::writeSiteFiles(const Site& site, const fs::path& folder) const {
    CertificateGenerator::generate(folder, openssl_);
    writeFileAtomically(folder / "docker-compose.yml", ComposeTemplateBuilder::generate(site),
                        ComposeTemplateBuilder::composeFileMode);
    if (site.webServer == WebServer::nginx) {
        writeFileAtomically(folder / "nginx.conf", ComposeTemplateBuilder::nginxConfig, 0644);
    }
    installFlexibleSSLPlugin(folder);
}

void SiteLifecycle::installFlexibleSSLPlugin(const fs::path& sitePath) {
    const fs::path folder = sitePath / "wordpress" / "wp-content" / "mu-plugins";
    fs::create_directories(folder);
    writeFileAtomically(folder / "qvrn-flexible-ssl.php", flexibleSSLPlugin, 0644);
}

// ---- start, stop, delete

void SiteLifecycle::startSite(const Site& site) {
    const fs::path folder = siteFolder(site);
    try {
        installFlexibleSSLPlugin(folder);
    } catch (const std::exception&) {
        // The site still starts; it only answers less well on one of its ports.
    }
    docker_.composeUp(folder.string(), projectOf(site));
}

void SiteLifecycle::stopSite(const Site& site) { docker_.composeDown(siteFolder(site).string(), projectOf(site)); }

void SiteLifecycle::deleteSite(const Site& site, bool deleteFiles) {
    const fs::path folder = siteFolder(site);
    // Compose finds a project's containers by its name alone; it needs the folder only to
    // run in, and "/" holds no compose file that it could pick up instead.
    std::error_code error;
    const bool folderExists = fs::is_directory(folder, error);
    docker_.composeDestroy(folderExists ? folder.string() : std::string("/"), projectOf(site));
    if (deleteFiles) {
        removeSiteFolder(folder);
    } else if (folderExists) {
        // Kept files are the user's: nothing may later take them for a creation that died.
        fs::remove(folder / creationMarkerName, error);
    }
}

void SiteLifecycle::removeUnfinishedSite(const std::string& slug) {
    if (!Site::isValidSlug(slug)) {
        throw SiteLifecycleError::siteNotFound();
    }
    const fs::path folder = paths_.sitesRoot() / slug;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(folder / creationMarkerName, error))) {
        throw SiteLifecycleError::notUnfinished(folder.string());
    }
    Site unfinished;
    unfinished.slug = slug;
    docker_.composeDestroy(folder.string(), projectOf(unfinished));
    removeSiteFolder(folder);
}

void SiteLifecycle::removeSiteFolder(const fs::path& folder) const {
    // Recursive removal only ever of one direct child of the sites root.
    const std::string slug = folder.filename().string();
    if (folder.parent_path() != paths_.sitesRoot() || !Site::isValidSlug(slug)) {
        throw SiteLifecycleError::fileRemovalFailed(folder.string());
    }
    std::error_code error;
    fs::remove_all(folder, error);
    if (error || fs::exists(fs::symlink_status(folder, error))) {
        throw SiteLifecycleError::fileRemovalFailed(folder.string());
    }
}

// ---- status

SiteStatus SiteLifecycle::status(const Site& site) {
    std::vector<ContainerInfo> list;
    try {
        list = docker_.readContainers(siteFolder(site).string(), projectOf(site));
    } catch (const SiteLifecycleError&) {
        return SiteStatus::error;
    } catch (const DockerError& error) {
        if (error.errorCase() == DockerError::Case::dockerNotInstalled) return SiteStatus::stopped;
        throw;
    }
    if (list.empty()) {
        return SiteStatus::stopped;
    }
    for (const ContainerInfo& container : list) {
        if (!container.isRunning()) {
            return SiteStatus::starting;
        }
    }
    return SiteStatus::running;
}

std::vector<ContainerInfo> SiteLifecycle::containers(const Site& site) {
    try {
        return docker_.containerStatus(siteFolder(site).string(), projectOf(site));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace qvrn
