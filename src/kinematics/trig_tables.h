// trig_tables.h - the constants of the sine and cosine, as integers: each value times a
// power of two, rounded as its comment says, high word first.
//
// Made by tools/trig_tables from 600-bit MPFR values; not to be edited by hand. A test
// holds this file to what the generator makes: after a change to the generator, run
//   build/release/tools/trig_tables > src/kinematics/trig_tables.h
#pragma once

#include <cstdint>

namespace tavrim {
namespace trig_tables {

// pi/2 times 2^180, rounded to nearest.
constexpr std::uint64_t half_pi_180[3] = {0x001921fb54442d18u, 0x469898cc51701b83u,
                                          0x9a252049c1114cfau};

// pi/2 times 2^126, rounded to nearest.
constexpr std::uint64_t half_pi_126[2] = {0x6487ed5110b4611au, 0x62633145c06e0e69u};

// 2/pi times 2^320, rounded down.
constexpr std::uint64_t two_over_pi_320[5] = {0xa2f9836e4e441529u, 0xfc2757d1f534ddc0u,
                                              0xdb6295993c439041u, 0xfe5163abdebbc561u,
                                              0xb7246e3a424dd2e0u};

// sin(k/64) and cos(k/64) times 2^128, rounded to nearest, for k = 1 .. 51: 51/64 lies
// beyond pi/4, the largest reduced angle. Entry 0 is not used.
struct step_entry {
  std::uint64_t s[2], c[2];
};

constexpr int step_count = 52;

constexpr step_entry steps[step_count] = {
    {{0x0000000000000000u, 0x0000000000000000u},
     {0x0000000000000000u, 0x0000000000000000u}}, // 0/64
    {{0x03fff5555dddda9du, 0xaa938cac1f113dcau},
     {0xfff8000aaaa4fa51u, 0x4514074bde6ace45u}}, // 1/64
    {{0x07ffaaabbbba1ba3u, 0x2bf904ddb51e4656u},
     {0xffe000aaa93e9589u, 0x576da4ec94946fb9u}}, // 2/64
    {{0x0bfee008197dd454u, 0xcc841722cd0cc475u},
     {0xffb8035fefccf674u, 0xc4a9f9b72a141836u}}, // 3/64
    {{0x0ffd557776a76d5au, 0x5d259b2f692d4acbu},
     {0xff800aaa4fa69a65u, 0x070f73284de215b9u}}, // 4/64
    {{0x13facb12d1755a9bu, 0x79bab59ae5d278c9u},
     {0xff381a094f7b771au, 0x05e641b4834be063u}}, // 5/64
    {{0x17f701032550e41au, 0xfc2d1800501a1008u},
     {0xfee035fbf35cda63u, 0x2056a6bf1b6b28e0u}}, // 6/64
    {{0x1bf1b78568391d7au, 0x461077a9331f2958u},
     {0xfe78640074cd88f5u, 0x1ebc368c35611b2bu}}, // 7/64
    {{0x1feaaeee86ee35cau, 0x069a86721f89f85au},
     {0xfe00aa93eade9b6du, 0x1e6a129df6f18ce5u}}, // 8/64
    {{0x23e1a7af5f9d5d48u, 0x8357b344b2da517au},
     {0xfd791131e25e97abu, 0x54c7b317625d2cc1u}}, // 9/64
    {{0x27d66258bacd96a3u, 0xeb335b365c87d594u},
     {0xfce1a053e621438bu, 0x6d60c76e8c45bf0bu}}, // 10/64
    {{0x2bc89f9f424de548u, 0x5de7ce03b2514953u},
     {0xfc3a6170f767ac73u, 0x5d63d99a9d439e1eu}}, // 11/64
    {{0x2fb8205f75e56a2bu, 0x56a1c4792f856258u},
     {0xfb835efcf670dd2cu, 0xe6fe7924697eea14u}}, // 12/64
    {{0x33a4a5a19d862467u, 0x10f602c44df4fa51u},
     {0xfabca467fb3cb8f1u, 0xd069f01d8ea33adeu}}, // 13/64
    {{0x378df09db8c332ceu, 0x0d2b53d865582e45u},
     {0xf9e63e1d9e8b6f6fu, 0x2e296bae5b5ed9c1u}}, // 14/64
    {{0x3b73c2bf6b4b9f66u, 0x8ef9499c81f0d965u},
     {0xf90039843324f9b9u, 0x40416c1984b6cbedu}}, // 15/64
    {{0x3f55dda9e62aed75u, 0x13bd7b8e6a3d1636u},
     {0xf80aa4fbef750ba7u, 0x83d33cb95f94f8a4u}}, // 16/64
    {{0x4334033bcd90d660u, 0x4f5f36c1d4b84452u},
     {0xf7058fde0788dfc8u, 0x05b8fe88789e4f42u}}, // 17/64
    {{0x470df5931ae1d946u, 0x076fe0dcff47fe32u},
     {0xf5f10a7bb77d3dfau, 0x0c1da8b578427833u}}, // 18/64
    {{0x4ae37710fad27c8au, 0xa9c4cf96c03519bau},
     {0xf4cd261d3e6c15bbu, 0x369c8758630d2ac0u}}, // 19/64
    {{0x4eb44a5da74f6002u, 0x07aaa090f0734e29u},
     {0xf399f500c9e9fd37u, 0xae9957263dab8877u}}, // 20/64
    {{0x5280326c3cf48182u, 0x3ba6bb08eac82c21u},
     {0xf2578a595224dd2eu, 0x6bfa2eb2f99cc675u}}, // 21/64
    {{0x5646f27e8bd65cbeu, 0x3a5d61ff06572291u},
     {0xf105fa4d66b607a6u, 0x7d44e04272520443u}}, // 22/64
    {{0x5a084e28e35fda27u, 0x76dfdbbb5531d74du},
     {0xefa559f5ec3aec3au, 0x4eb03319278a2d42u}}, // 23/64
    {{0x5dc40955d9084f48u, 0xa94675a2498de5d8u},
     {0xee35bf5ccac89052u, 0xcd91ddb734d3a47eu}}, // 24/64
    {{0x6179e84a09a5258au, 0x40e9b5face03e526u},
     {0xecb7417b8d4ee3feu, 0xc37aba4073aa48f2u}}, // 25/64
    {{0x6529afa7d51b1296u, 0x31ec197c0a840a12u},
     {0xeb29f839f201fd13u, 0xb93796827916a78fu}}, // 26/64
    {{0x68d3247314332797u, 0x3bc712bcc4ccddc4u},
     {0xe98dfc6c6be031e6u, 0x0dd3089cbdd18a76u}}, // 27/64
    {{0x6c760c14c8585a51u, 0xdbd34660ae6c52acu},
     {0xe7e367d2956cfb16u, 0xb6aa11e5419cd005u}}, // 28/64
    {{0x70122c5ec5028c8cu, 0xff33abf4fd340cccu},
     {0xe62a551594b970a7u, 0x70b15d41d4c0e484u}}, // 29/64
    {{0x73a74b8f52947b68u, 0x1baf6928eb3fb021u},
     {0xe462dfc670d421abu, 0x3d1a15901228f147u}}, // 30/64
    {{0x77353054ca72690du, 0x4c6e171fd99e6b3au},
     {0xe28d245c58baef72u, 0x225e232abc003c43u}}, // 31/64
    {{0x7abba1d12c17bfa1u, 0xd92f0d93f60ded9au},
     {0xe0a94032dbea7cedu, 0xbddd9da2fafad985u}}, // 32/64
    {{0x7e3a679daaf25c67u, 0x6542bcb4028d0964u},
     {0xdeb7518814a7a931u, 0xbbcc88c109cd41c5u}}, // 33/64
    {{0x81b149ce34caa5a4u, 0xe650f8d09fd4d6aau},
     {0xdcb7777ac4207051u, 0x68f31e3eb780ce9du}}, // 34/64
    {{0x852010f4f0800521u, 0x378bd8dd614753d1u},
     {0xdaa9d20860827063u, 0xfde51c09e855e993u}}, // 35/64
    {{0x88868625b4e1dbb2u, 0x3133101330225272u},
     {0xd88e820b1526311du, 0xd561efbc0c1a9a53u}}, // 36/64
    {{0x8be472f9776d809au, 0xf2b88171243d63d6u},
     {0xd665a937b4ef2b1fu, 0x6d51bad6d988a442u}}, // 37/64
    {{0x8f39a191b2ba6122u, 0xa3fa4f41d5a3ffd4u},
     {0xd42f6a1b9f0168cdu, 0xf031c2f63c8d9305u}}, // 38/64
    {{0x9285dc9bc45dd9eau, 0x3d02457bcce59c41u},
     {0xd1ebe81a95ee752eu, 0x48a26bcd32d6e923u}}, // 39/64
    {{0x95c8ef544210ec0bu, 0x91c49bd2aa09e851u},
     {0xcf9b476c897c25c5u, 0xbfe750dd3f308eafu}}, // 40/64
    {{0x9902a58a45e27bedu, 0x68412b426b675ed5u},
     {0xcd3dad1b5328a2e4u, 0x59f993f4f510881au}}, // 41/64
    {{0x9c32cba2b14156efu, 0x05256c4f857991cau},
     {0xcad33f00658fe5e8u, 0x204bbc0f3a66a0e7u}}, // 42/64
    {{0x9f592e9b66a9cf90u, 0x6a3c7aa3c1019985u},
     {0xc85c23c26ed7b6f0u, 0x14ef546c47929682u}}, // 43/64
    {{0xa2759c0e79c35582u, 0x527c32b55f5405c2u},
     {0xc5d882d2ee48030cu, 0x7c07d28e981e3480u}}, // 44/64
    {{0xa587e23555bb0808u, 0x6d02b9c662cdd293u},
     {0xc348846bbd363133u, 0x8ffe2bfe9dd1381au}}, // 45/64
    {{0xa88fcfebd9a8dd47u, 0xe2f3c76ef9e24399u},
     {0xc0ac518c8b6ae710u, 0xba37a3eeb90cb15bu}}, // 46/64
    {{0xab8d34b36acd9872u, 0x10ed343ec65d7e3bu},
     {0xbe0413f84f2a771cu, 0x614946a88cbf4da2u}}, // 47/64
    {{0xae7fe0b5fc786b2du, 0x966e1d6af140a488u},
     {0xbb4ff632a908f73eu, 0xc151839cb9d993b5u}}, // 48/64
    {{0xb167a4c90d63c424u, 0x4cf5493b7cc23bd4u},
     {0xb890237d3bb3c284u, 0xb614a0539016bfa1u}}, // 49/64
    {{0xb44452709a597529u, 0x05913765434a59d1u},
     {0xb5c4c7d4f7dae915u, 0xac786ccf4b1a498du}}, // 50/64
    {{0xb715bbe205ef06f1u, 0x8d67a8052ace9125u},
     {0xb2ee0fef5c65cf9au, 0x0f92e3320e22d00fu}}, // 51/64
};

} // namespace trig_tables
} // namespace tavrim
