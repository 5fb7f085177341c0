#include "import/SiteTablePrefix.h"

#include "support/TestFolder.h"

#include <gtest/gtest.h>

using namespace qvrn;
using qvrn::test::TestFolder;

TEST(SiteTablePrefix, ReadsTheConfigThenTheComposeFileThenTheDefault) {
    TestFolder site{"site"};
    EXPECT_EQ(SiteTablePrefix::read(site.path()), "wp_");

    site.write("docker-compose.yml", "services:\n  wordpress:\n    environment:\n      WORDPRESS_TABLE_PREFIX: cmp_\n");
    EXPECT_EQ(SiteTablePrefix::read(site.path()), "cmp_");

    // The image's own config reads the variable; only a literal value overrides it.
    site.write("wordpress/wp-config.php",
               "<?php\n$table_prefix = getenv_docker('WORDPRESS_TABLE_PREFIX', 'wp_');\n");
    EXPECT_EQ(SiteTablePrefix::read(site.path()), "cmp_");

    site.write("wordpress/wp-config.php", "<?php\n$table_prefix  = 'lit_';\n");
    EXPECT_EQ(SiteTablePrefix::read(site.path()), "lit_");

    // A value that is no plain prefix is not trusted.
    site.write("wordpress/wp-config.php", "<?php\n$table_prefix = 'x`; DROP';\n");
    EXPECT_EQ(SiteTablePrefix::read(site.path()), "cmp_");
}
