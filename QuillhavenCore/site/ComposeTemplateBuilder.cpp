/*
 * Produces a site's docker-compose text by filling placeholders in one of two service templates,
 * Apache or nginx with PHP-FPM, followed by a shared MySQL, volume and network block. It also
 * holds the fixed nginx configuration. Each compose call draws two fresh passwords through an
 * unbiased index into a 62-symbol alphabet. Tests can inject the random source and the file owner.
 */
#include "site/ComposeTemplateBuilder.h"

#include "platform/Crypto.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qvrn {
namespace {

// 62 symbols give about 5.95 bits per character, so a 24-character password carries about 143
// bits.
constexpr std::string_view passwordAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int passwordLength = 24;

// Published ports bind loopback only: a local development site must not be reachable from
// the network. The health check pings over TCP so that it fails while the image's
// socket-only init-time server runs, and `up --wait` waits for the real server. The root
// password reaches mysqladmin through its environment: an argument would be readable by
// every local user in the process list on every check.
constexpr std::string_view mysqlAndNetworks = R"yml(  mysql:
    image: mysql:8.0
    ports:
      - "127.0.0.1:<database port>:3306"
    volumes:
      - mysql_data:/var/lib/mysql
    environment:
      MYSQL_ROOT_PASSWORD: <root password>
      MYSQL_DATABASE: wordpress
      MYSQL_USER: wordpress
      MYSQL_PASSWORD: <user password>
    healthcheck:
      test: ["CMD-SHELL", "MYSQL_PWD=\"$$MYSQL_ROOT_PASSWORD\" exec mysqladmin ping -h 127.0.0.1 -u root"]
      interval: 5s
      timeout: 5s
      retries: 10
    restart: unless-stopped
    networks:
      - site_network

volumes:
  mysql_data:

networks:
  site_network:
    driver: bridge)yml";

// The image's entrypoint installs WordPress and writes wp-config.php only when it starts
// the server itself, hence the exec through it.
constexpr std::string_view apacheServices = R"yml(services:
  wordpress:
    image: wordpress:php<php version>-apache
    ports:
      - "127.0.0.1:<web port>:80"
      - "127.0.0.1:<secure port>:443"
    volumes:
      - ./wordpress:/var/www/html
      - ./ssl:/etc/ssl/local:ro
    environment:
      WORDPRESS_DB_HOST: mysql
      WORDPRESS_DB_USER: wordpress
      WORDPRESS_DB_PASSWORD: <user password>
      WORDPRESS_DB_NAME: wordpress
      APACHE_RUN_USER: "#<uid>"
      APACHE_RUN_GROUP: "#<gid>"
    depends_on:
      mysql:
        condition: service_healthy
    restart: unless-stopped
    networks:
      - site_network
    command: >
      bash -c '
        a2enmod ssl rewrite &&
        echo "<VirtualHost *:443>
          SSLEngine on
          SSLCertificateFile /etc/ssl/local/server.crt
          SSLCertificateKeyFile /etc/ssl/local/server.key
          DocumentRoot /var/www/html
          <Directory /var/www/html>
            AllowOverride All
          </Directory>
        </VirtualHost>" > /etc/apache2/sites-available/default-ssl.conf &&
        a2ensite default-ssl &&
        exec docker-entrypoint.sh apache2-foreground
      '

)yml";

// The php container runs directly as the numeric uid:gid, while the Apache template hands the IDs
// to Apache as "#<uid>".
constexpr std::string_view nginxServices = R"yml(services:
  nginx:
    image: nginx:alpine
    ports:
      - "127.0.0.1:<web port>:80"
      - "127.0.0.1:<secure port>:443"
    volumes:
      - ./wordpress:/var/www/html
      - ./nginx.conf:/etc/nginx/conf.d/default.conf:ro
      - ./ssl:/etc/ssl/local:ro
    depends_on:
      - php
    restart: unless-stopped
    networks:
      - site_network

  php:
    image: wordpress:php<php version>-fpm
    user: "<uid>:<gid>"
    volumes:
      - ./wordpress:/var/www/html
    environment:
      WORDPRESS_DB_HOST: mysql
      WORDPRESS_DB_USER: wordpress
      WORDPRESS_DB_PASSWORD: <user password>
      WORDPRESS_DB_NAME: wordpress
    depends_on:
      mysql:
        condition: service_healthy
    restart: unless-stopped
    networks:
      - site_network

)yml";

using Substitutions = std::vector<std::pair<std::string_view, std::string>>;

// Replaces each placeholder everywhere in one left-to-right pass; values are never rescanned.
std::string fill(std::string_view text, const Substitutions& substitutions) {
    std::string result;
    // The 64 spare bytes absorb values longer than their placeholders: a 24-character password
    // replacing the 15-character "<user password>" adds 9.
    result.reserve(text.size() + 64);
    std::size_t position = 0;
    while (position < text.size()) {
        bool replaced = false;
        for (const auto& [placeholder, value] : substitutions) {
            // The first placeholder in list order that matches here wins. substr stops at the end,
            // so a placeholder running past the end fails to match.
            if (text.substr(position, placeholder.size()) == placeholder) {
                result += value;
                position += placeholder.size();
                replaced = true;
                break;
            }
        }
        // Unmatched text, such as the template's "<VirtualHost", is copied one character at a
        // time.
        if (!replaced) result.push_back(text[position++]);
    }
    return result;
}

// Both template pieces are filled with one substitution list, so WORDPRESS_DB_PASSWORD always
// equals MYSQL_PASSWORD. A call makes at least 48 random draws.
std::string compose(std::string_view services, const Site& site, const ComposeTemplateBuilder::RandomSource& random,
                    ComposeTemplateBuilder::FileOwner owner) {
    // The user password is drawn first, the root password second.
    std::string userPassword = ComposeTemplateBuilder::randomPassword(passwordLength, random);
    std::string rootPassword = ComposeTemplateBuilder::randomPassword(passwordLength, random);
    const Substitutions substitutions{
        {"<php version>", toString(site.phpVersion)},
        {"<web port>", std::to_string(site.httpPort)},
        {"<secure port>", std::to_string(site.httpsPort)},
        {"<database port>", std::to_string(site.mysqlPort)},
        {"<user password>", std::move(userPassword)},
        {"<root password>", std::move(rootPassword)},
        {"<uid>", std::to_string(owner.uid)},
        {"<gid>", std::to_string(owner.gid)},
    };
    // The services text ends with a blank line and the MySQL block starts with a two-space indent.
    // The mysql entry therefore sits under services:, and the top-level volumes and networks
    // follow it.
    return fill(services, substitutions) + fill(mysqlAndNetworks, substitutions);
}

// Lemire's multiply-and-reject: the high 64 bits of r * 62 are the index; products whose
// low 64 bits fall below 2^64 mod 62 are redrawn, so every index is equally likely.
std::size_t uniformIndex(const ComposeTemplateBuilder::RandomSource& random, std::uint64_t bound) {
    // __extension__ silences pedantic warnings about the non-standard 128-bit type. That type
    // holds any 64-bit draw times a 64-bit bound exactly.
    __extension__ using Wide = unsigned __int128;
    Wide product = static_cast<Wide>(random()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    // The threshold is always below bound, so a low half at or above bound is never rejected and
    // skips the modulo.
    if (low < bound) {
        // Unsigned wraparound makes 0 - bound equal 2^64 - bound, whose remainder is 2^64 mod
        // bound. For bound 62 that is 16, so low halves 0 to 15 are redrawn.
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<Wide>(random()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    // The high half is floor(r * bound / 2^64), which is always below bound. For example, r = 2^63
    // with bound 62 gives 31.
    return static_cast<std::size_t>(product >> 64);
}

}  // namespace

ComposeTemplateBuilder::RandomSource ComposeTemplateBuilder::systemRandom() {
    return [] {
        const std::string bytes = randomBytes(sizeof(std::uint64_t));
        std::uint64_t value = 0;
        // Each call copies eight fresh bytes into the integer in host byte order.
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    };
}

ComposeTemplateBuilder::FileOwner ComposeTemplateBuilder::FileOwner::currentUser() {
    return FileOwner{static_cast<unsigned>(getuid()), static_cast<unsigned>(getgid())};
}

std::string ComposeTemplateBuilder::randomPassword(int length, const RandomSource& random) {
    // This check runs before reserve, where a negative int converted to size_t would ask for an
    // enormous buffer. Length 0 returns "".
    if (length < 0) throw std::invalid_argument("randomPassword: negative length");
    std::string password;
    password.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        password.push_back(passwordAlphabet[uniformIndex(random, passwordAlphabet.size())]);
    }
    return password;
}

std::string ComposeTemplateBuilder::apacheCompose(const Site& site, const RandomSource& random, FileOwner owner) {
    return compose(apacheServices, site, random, owner);
}

std::string ComposeTemplateBuilder::nginxCompose(const Site& site, const RandomSource& random, FileOwner owner) {
    return compose(nginxServices, site, random, owner);
}

std::string ComposeTemplateBuilder::generate(const Site& site, const RandomSource& random, FileOwner owner) {
    // Every webServer value other than WebServer::nginx gets the Apache template.
    return site.webServer == WebServer::nginx ? nginxCompose(site, random, owner) : apacheCompose(site, random, owner);
}

// php:9000 reaches the php service by name on site_network. The 443 block sets HTTPS on, while the
// 80 block passes $https only if nginx set it.
const std::string_view ComposeTemplateBuilder::nginxConfig = R"conf(server {
    listen 80;
    server_name localhost;
    root /var/www/html;
    index index.php index.html;

    location / {
        try_files $uri $uri/ /index.php?$args;
    }

    location ~ \.php$ {
        fastcgi_split_path_info ^(.+\.php)(/.+)$;
        fastcgi_pass php:9000;
        fastcgi_index index.php;
        include fastcgi_params;
        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
        fastcgi_param PATH_INFO $fastcgi_path_info;
        fastcgi_param HTTPS $https if_not_empty;
    }

    location ~ /\.ht {
        deny all;
    }
}

server {
    listen 443 ssl;
    server_name localhost;
    root /var/www/html;
    index index.php index.html;

    ssl_certificate /etc/ssl/local/server.crt;
    ssl_certificate_key /etc/ssl/local/server.key;

    location / {
        try_files $uri $uri/ /index.php?$args;
    }

    location ~ \.php$ {
        fastcgi_split_path_info ^(.+\.php)(/.+)$;
        fastcgi_pass php:9000;
        fastcgi_index index.php;
        include fastcgi_params;
        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
        fastcgi_param PATH_INFO $fastcgi_path_info;
        fastcgi_param HTTPS on;
    }

    location ~ /\.ht {
        deny all;
    }
})conf";

}  // namespace qvrn
