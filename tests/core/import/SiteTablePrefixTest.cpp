#include "import/SiteTablePrefix.h"

#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qvrn;
using qvrn::test::TestFolder;

TEST(SiteTablePrefix, ReadsTheConfigThenTheComposeFileThenTheDefault) {
    TestFolder site{"site"};
    EXPECT_EQ(SiteTablePrefix::read(site.path()), "wp_");

    site.write("docker-compose.yml", "services:\n  wordpress:\n    environment:\n      WORDPRESS_TABLE_PREFIX: cmp_\n");
    EXPECT_EQ(SiteTablePrefix::read(site.path()), "cmp_");

    // The image's own config reads the variable; only a literal value overrides it.
    site.write("wordpress/wp-config.php", "<?php\n$table_prefix = getenv_docker('WORDPRESS_TABLE_PREFIX', 'wp_');\n");
    EXPECT_EQ(SiteTablePrefix::read(site.path()), "cmp_");

    site.write("wordpress/wp-config.php", "<?php\n$table_prefix  = 'lit_';\n");
    EXPECT_EQ(SiteTablePrefix::read(site.path()), "lit_");

    // A value that is no plain prefix is not trusted.
    site.write("wordpress/wp-config.php", "<?php\n$table_prefix = 'x`; DROP';\n");
    EXPECT_EQ(SiteTablePrefix::read(site.path()), "cmp_");
}

TEST(SiteTablePrefix, LongOrOddConfigValuesAreReadInOnePass) {
    TestFolder site{"site"};
    site.write("docker-compose.yml", "WORDPRESS_TABLE_PREFIX= \"cmp_\"\n");
    struct Case {
        std::string config;
        std::string prefix;
    };
    // The site's own PHP can write its config; a backtracking matcher overflowed the
    // stack on a value of this length.
    const std::vector<Case> cases = {
        {"<?php $table_prefix = '" + std::string(50'000, 'a') + "';", "cmp_"},
        {"<?php $table_prefix = '" + std::string(50'000, 'a'), "cmp_"},
        {"<?php $table_prefix" + std::string(50'000, ' ') + "= 'sp_' ;", "sp_"},
        {"<?php $table_prefix = \"dq_\";", "dq_"},
        {"<?php $table_prefix = getenv('X');\n$table_prefix = 'second_';", "second_"},
        {"<?php $table_prefix = '';", "cmp_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.substr(0, 60));
        site.write("wordpress/wp-config.php", c.config);
        EXPECT_EQ(SiteTablePrefix::read(site.path()), c.prefix);
    }
}
